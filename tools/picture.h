// A frame as the plug-ins take it: 24- or 32-bit B, G, R(, X) pixels, rows
// bottom-up and padded to whole 32-bit words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/win32.h"

struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitsPerPixel = 24;
  std::vector<uint8_t> bits;  // stride() * height bytes, bottom row first

  static Picture Blank(int32_t width, int32_t height, int32_t bitsPerPixel = 24);
  size_t stride() const { return (size_t(bitsPerPixel / 8) * size_t(width) + 3) & ~size_t(3); }
  BITMAPINFOHEADER header() const;
  // Pixel (x, y) with y = 0 the top row.
  uint8_t* pixel(int32_t x, int32_t y);
  const uint8_t* pixel(int32_t x, int32_t y) const;
};

// A picture made in code to show the effect: saturated hues, a grey ramp,
// skin tones and blue- and green-screen patches.
Picture MakeTestPicture(int32_t width, int32_t height);

// Writes a 24- or 32-bit uncompressed BMP; false with a reason on failure.
bool WriteBmp(const Picture& picture, const std::string& path, std::string* error);
