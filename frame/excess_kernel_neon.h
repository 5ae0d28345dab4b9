// Row kernels for AArch64's Advanced SIMD (NEON), which every AArch64
// processor has. They equal the reference rows, in place included.
#pragma once

#include "frame/excess_kernel.h"

#if defined(__aarch64__) && defined(__GNUC__)
#define SUND_EXCESS_NEON 1

extern const ExcessRows kExcessRowsNeon;

#else
#define SUND_EXCESS_NEON 0
#endif
