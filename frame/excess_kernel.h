// The channel-excess kernel, one row at a time: each output pixel is grey,
// v = max(src[primary] - max(src[otherA], src[otherB]), 0) in all three colour
// bytes. Rows may overlap exactly (src == dst renders in place); bytes outside
// the row's width * bytes-per-pixel are neither read nor written. The channel
// indices are a permutation of 0, 1, 2.
//
// Besides the plain reference rows there are rows for wider instruction sets;
// the widest one the processor offers is chosen once, at load. Rows whose
// channel offsets must be constants come in one instance per primary channel
// (ExcessRows::For picks one).
#pragma once

#include <cstdint>

struct ChannelTriple {
  int primary;  // byte index of the measured channel within a pixel
  int otherA;   // the two channels it must rise above
  int otherB;
};

// Byte indices of the colour channels within an R, G, B, A pixel, as frei0r
// frames and GPU textures lay them out.
enum RgbaByte : int { kRgbaRed = 0, kRgbaGreen = 1, kRgbaBlue = 2 };

// 3 bytes per pixel.
void ExcessRow24(const uint8_t* src, uint8_t* dst, int width, ChannelTriple channels);
// 4 bytes per pixel: the fourth byte is copied from the source.
void ExcessRow32(const uint8_t* src, uint8_t* dst, int width, ChannelTriple channels);

// Plain reference rows, which every faster row must equal.
void ExcessRow24_C(const uint8_t* src, uint8_t* dst, int width, ChannelTriple channels);
void ExcessRow32_C(const uint8_t* src, uint8_t* dst, int width, ChannelTriple channels);

inline uint8_t ChannelExcess(const uint8_t* pixel, ChannelTriple channels) {
  int other = pixel[channels.otherA] > pixel[channels.otherB] ? pixel[channels.otherA]
                                                              : pixel[channels.otherB];
  int excess = pixel[channels.primary] - other;
  return static_cast<uint8_t>(excess > 0 ? excess : 0);
}

// --- Choosing a row implementation. ---

// The instruction sets rows are built for. The x86 ones run narrowest to
// widest, each needing the ones before it; NEON is AArch64's.
enum class ExcessPath { kScalar, kSsse3, kAvx2, kAvx512, kNeon, kCount };

// What the processor and operating system let us use.
struct CpuFeatures {
  bool ssse3 = false;
  bool avx2 = false;
  bool avx512bw = false;
  bool avx512vbmi = false;
  bool neon = false;
};

using ExcessRowFunction = void (*)(const uint8_t* src, uint8_t* dst, int width,
                                   ChannelTriple channels);

// A path's rows made for one primary channel: each serves both channel
// triples with that primary, as only the maximum of the other two counts.
struct ExcessRowPair {
  ExcessRowFunction row24;
  ExcessRowFunction row32;
};

struct ExcessRows {
  ExcessPath path;
  const char* name;  // "scalar", "ssse3", "avx2", "avx512", "neon"
  ExcessRowPair byPrimary[3];

  // The rows for `channels`. The primary channel is chosen here, once per
  // frame, rather than inside every row of every instruction set.
  const ExcessRowPair& For(ChannelTriple channels) const { return byPrimary[channels.primary]; }
};

CpuFeatures DetectCpuFeatures();
// The widest path `features` allow on this build's architecture (kScalar
// where there are no vector rows).
ExcessPath ChooseExcessPath(const CpuFeatures& features);
// The rows of `path`, or null when this processor or this build lacks it; lets
// tests and benchmarks run every path the machine has.
const ExcessRows* ExcessRowsFor(ExcessPath path);
// The widest rows this processor offers, which ExcessRow24 and ExcessRow32
// use. Chosen once, while the module, plug-in or program holding the kernel
// loads (static initialisation, before any of its code can be called), and
// never written again: renders on any thread only read the choice, with no
// lock and no lazily initialised state.
const ExcessRows& ActiveExcessRows();
