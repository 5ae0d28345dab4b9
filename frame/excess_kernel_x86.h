// Row kernels for the x86 vector instruction sets. Each row may run only on a
// processor that has its instruction set (ChooseExcessPath); all of them equal
// the reference rows, in place included.
#pragma once

#include "frame/excess_kernel.h"

// The widest 24-bit row, in pixels, that the AVX2 row builds from split
// blocks; wider rows take joined blocks. The tests cover widths on both
// sides.
constexpr int kExcessShortRowPixels = 1024;

#if (defined(__i386__) || defined(__x86_64__)) && defined(__GNUC__)
#define SUND_EXCESS_X86 1

extern const ExcessRows kExcessRowsSsse3;
extern const ExcessRows kExcessRowsAvx2;
extern const ExcessRows kExcessRowsAvx512;  // AVX-512 BW and VBMI

#else
#define SUND_EXCESS_X86 0
#endif
