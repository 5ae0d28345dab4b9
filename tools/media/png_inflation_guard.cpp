#include "tools/media/png_inflation_guard.h"

#include <cstring>

namespace {

uint32_t Be32(const uint8_t* bytes) {
  return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

// The bytes a PNG's pixel data inflates to, from its header: each row a
// filter byte and its samples, with room for the filter bytes of the
// interlaced passes.
uint64_t PngRowBytes(uint32_t width, uint32_t height, int depth, int colourType) {
  const int channels[] = {1, 0, 3, 1, 2, 0, 4};
  const int samples = colourType >= 0 && colourType <= 6 ? channels[colourType] : 4;
  const uint64_t rowBytes = (uint64_t(width) * uint64_t(samples > 0 ? samples : 4) * depth + 7) / 8;
  return uint64_t(height) * (1 + rowBytes) + 8 * (uint64_t(height) + 8);
}

}  // namespace

// Deflate shrinks at most about 1000 to 1, so pixel data far larger than
// the picture needs, even stored uncompressed, is what a 1 x 1 PNG that
// inflates to gigabytes looks like. The decoder would inflate all of it
// after the last row. An eighth and 64 KiB over the raw rows leave room
// for any encoder's blocks.
std::string PngDataBeyondItsSize(const uint8_t* data, size_t size) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (size < 33 || std::memcmp(data, kSignature, 8) != 0 || std::memcmp(data + 12, "IHDR", 4) != 0)
    return "";
  const uint32_t width = Be32(data + 16), height = Be32(data + 20);
  const uint64_t needed = PngRowBytes(width, height, data[24], data[25]);
  const uint64_t allowed = needed + needed / 8 + (64 << 10);
  uint64_t compressed = 0;
  for (size_t at = 8; at + 8 <= size;) {
    const uint64_t length = Be32(data + at);
    if (std::memcmp(data + at + 4, "IDAT", 4) == 0) compressed += length;
    at += 12 + length;
  }
  if (compressed <= allowed) return "";
  return "its pixel data is " + std::to_string(compressed) + " bytes compressed, more than a " +
         std::to_string(width) + " x " + std::to_string(height) +
         " picture can need (it would inflate far beyond its size)";
}
