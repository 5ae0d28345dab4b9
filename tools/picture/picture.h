// A frame as the plug-ins take it: 24- or 32-bit B, G, R(, X) pixels, rows
// bottom-up and padded to whole 32-bit words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/win32.h"

// Room kept allocated behind the bytes of every blank frame (capacity, not
// part of the frame): converters' vector code reads and writes a few dozen
// bytes past the end of a row, and a bottom-up frame's top row lies last, so
// a frame with this room can be converted as it is rather than copied.
constexpr size_t kRowOverreadRoom = 256;

struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitsPerPixel = 24;
  std::vector<uint8_t> bits;  // stride() * height bytes, bottom row first

  // Zero bytes, with kRowOverreadRoom behind them.
  static Picture Blank(int32_t width, int32_t height, int32_t bitsPerPixel = 24);
  bool hasOverreadRoom() const { return bits.capacity() >= bits.size() + kRowOverreadRoom; }
  size_t stride() const { return StrideOf(width, bitsPerPixel); }
  static size_t StrideOf(int32_t width, int32_t bitsPerPixel) {
    return (size_t(bitsPerPixel / 8) * size_t(width) + 3) & ~size_t(3);
  }
  BITMAPINFOHEADER header() const;
  // Pixel (x, y) with y = 0 the top row.
  uint8_t* pixel(int32_t x, int32_t y);
  const uint8_t* pixel(int32_t x, int32_t y) const;
  uint8_t* row(int32_t y) { return pixel(0, y); }
  const uint8_t* row(int32_t y) const { return pixel(0, y); }
};

// The largest pictures the host takes: every row and the whole image must be
// addressable with the 32-bit sizes of the plug-in interface.
bool PictureSizeFits(int64_t width, int64_t height, int32_t bitsPerPixel);

// A picture made in code to show the effect: saturated hues, a grey ramp,
// figures in front of a green and a blue screen, skin tones and primaries.
Picture MakeTestPicture(int32_t width, int32_t height);

// Copies `source` into `target` with its top left corner at (x, y); parts
// outside `target` are cut off. Both 24-bit.
void Blit(const Picture& source, int32_t x, int32_t y, Picture* target);
// Fills a rectangle (clipped) with one colour, given as B, G, R.
void FillRect(Picture* picture, int32_t x, int32_t y, int32_t width, int32_t height,
              const uint8_t bgr[3]);
// A copy scaled to width x height by averaging the source pixels each target
// pixel covers (area sampling; only for shrinking).
Picture Shrink(const Picture& source, int32_t width, int32_t height);

// The headers of a 24- or 32-bit uncompressed BMP file of `picture`; the
// picture's bytes follow them as they are.
std::vector<uint8_t> BmpHeaders(const Picture& picture);
