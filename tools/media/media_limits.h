// How large a picture or frame the host takes. Larger ones are refused from
// their headers, before their pixels are decoded: a small file can announce
// gigabytes of pixels (a decompression bomb).
#pragma once

#include <cstdint>
#include <string>

// 128 megapixels, e.g. 16384 x 8192: each 24-bit frame 384 MiB.
constexpr int64_t kDefaultMaxPixels = int64_t(1) << 27;

struct MediaLimits {
  int64_t maxPixels = kDefaultMaxPixels;
  // Damaged data in a picture is always refused; in a clip's frame only
  // when this is set (--strict). Otherwise the frame is rendered as the
  // decoder concealed it, and the input keeps a warning.
  bool refuseDamagedFrames = false;
};

// The one-line reason for a picture of width x height over the limit.
std::string TooManyPixels(int64_t width, int64_t height, const MediaLimits& limits);
