#include "tools/media/media_limits.h"

std::string TooManyPixels(int64_t width, int64_t height, const MediaLimits& limits) {
  return "too large: " + std::to_string(width) + " x " + std::to_string(height) +
         " pixels, more than the " + std::to_string(limits.maxPixels) +
         " the host takes (--max-pixels raises the limit)";
}
