#include "tools/media/media_limits.h"

#include <algorithm>

namespace {

// The pixels of width x height as a header gives them, which can be
// anything: two sizes of up to 32 bits multiply without overflow.
uint64_t PixelCount(int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) return 0;
  if (width > int64_t(UINT32_MAX) || height > int64_t(UINT32_MAX)) return UINT64_MAX;
  return uint64_t(width) * uint64_t(height);
}

}  // namespace

int64_t FrameBytes(int64_t width, int64_t height) {
  return ((width * 3 + 3) & ~int64_t(3)) * height;
}

int64_t MediaLimits::NeedFor(int64_t width, int64_t height) const {
  return kRunBaseBytes + int64_t(framesHeld * double(FrameBytes(width, height)));
}

int64_t MediaLimits::PixelsAllowed() const {
  if (framesHeld <= 0 || memory.bytes == INT64_MAX) return maxPixels;
  const double room = double(std::max<int64_t>(0, memory.bytes - kRunBaseBytes));
  return std::min(maxPixels, int64_t(room / (framesHeld * 3)));
}

std::string MediaLimits::Refusal(int64_t width, int64_t height) const {
  const uint64_t pixels = PixelCount(width, height);
  if (pixels > uint64_t(maxPixels)) return TooManyPixels(width, height, *this);
  if (pixels <= uint64_t(PixelsAllowed())) return "";
  // Past the memory: the need, a little more than the limit.
  const std::string shortfall =
      MemoryShortfall(std::max(NeedFor(width, height), memory.bytes + 1), memory);
  return "too large for the memory at hand: " + std::to_string(width) + " x " +
         std::to_string(height) + " pixels need " + shortfall;
}

std::string TooManyPixels(int64_t width, int64_t height, const MediaLimits& limits) {
  return "too large: " + std::to_string(width) + " x " + std::to_string(height) +
         " pixels, more than the " + std::to_string(limits.maxPixels) +
         " the host takes (--max-pixels raises the limit)";
}
