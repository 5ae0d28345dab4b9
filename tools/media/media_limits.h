// How large a picture or frame the host takes. Larger ones are refused from
// their headers, before their pixels are decoded: a small file can announce
// gigabytes of pixels (a decompression bomb). The same goes for frames whose
// run would need more memory than the machine gives.
#pragma once

#include <cstdint>
#include <string>

#include "tools/common/memory_budget.h"

// 128 megapixels, e.g. 16384 x 8192: each 24-bit frame 384 MiB.
constexpr int64_t kDefaultMaxPixels = int64_t(1) << 27;

// What a run takes besides its frames: the program, libav's code and
// tables, and the codecs' small buffers.
constexpr int64_t kRunBaseBytes = int64_t(48) << 20;

// A 24-bit frame's bytes, rows padded to whole 32-bit words.
int64_t FrameBytes(int64_t width, int64_t height);

struct MediaLimits {
  int64_t maxPixels = kDefaultMaxPixels;
  // Damaged data in a picture is always refused; in a clip's frame only
  // when this is set (--strict). Otherwise the frame is rendered as the
  // decoder concealed it, and the input keeps a warning.
  bool refuseDamagedFrames = false;
  // The run holds this many 24-bit frames of the input's size at its peak;
  // 0 leaves memory unchecked.
  double framesHeld = 0;
  MemoryAllowance memory;

  // The bytes a run takes for frames of width x height.
  int64_t NeedFor(int64_t width, int64_t height) const;
  // The most pixels a frame may have: the pixel limit, or fewer where the
  // memory would not do.
  int64_t PixelsAllowed() const;
  // The one-line reason a frame of width x height is refused, or empty.
  std::string Refusal(int64_t width, int64_t height) const;
};

// The one-line reason for a picture of width x height over the limit.
std::string TooManyPixels(int64_t width, int64_t height, const MediaLimits& limits);
