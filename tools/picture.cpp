/*
 * Builds the frames the plug-ins take and makes a test picture of saturated hues, a grey ramp and
 * colour patches. It also writes a picture out as a BMP file. Every drawing step goes through
 * pixel(), which turns top-down coordinates into the bottom-up row order kept in `bits`. Colours
 * are worked out as doubles from 0 to 1 and only become bytes in Put.
 */
#include "tools/picture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

Picture Picture::Blank(int32_t width, int32_t height, int32_t bitsPerPixel) {
  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.bitsPerPixel = bitsPerPixel;
  // Rows are padded to stride(), so the buffer is stride() * height bytes: width 3 at 24 bits
  // gives 9 bytes of pixels and a 12-byte row.
  picture.bits.assign(picture.stride() * size_t(height), 0);
  return picture;
}

BITMAPINFOHEADER Picture::header() const {
  BITMAPINFOHEADER header;
  std::memset(&header, 0, sizeof header);
  header.biSize = sizeof header;
  header.biWidth = width;
  header.biHeight = height;
  header.biPlanes = 1;
  header.biBitCount = WORD(bitsPerPixel);
  header.biCompression = BI_RGB;
  header.biSizeImage = DWORD(bits.size());
  return header;
}

uint8_t* Picture::pixel(int32_t x, int32_t y) {
  // Memory holds the bottom row first, so y counts from the top through height - 1 - y: with
  // height 4, y = 0 is the fourth stored row.
  return bits.data() + stride() * size_t(height - 1 - y) + size_t(x) * size_t(bitsPerPixel / 8);
}

const uint8_t* Picture::pixel(int32_t x, int32_t y) const {
  return const_cast<Picture*>(this)->pixel(x, y);
}

namespace {

struct Rgb {
  double r, g, b;
};

// Each channel is a triangle wave over six steps: h = 0 gives (1, 0, 0), and h = 1/6 gives x = 1,
// r = 1, g = |5 - 3| - 1 = 1, b = 0, so yellow.
Rgb Hue(double h) {  // h in [0, 1): fully saturated colour wheel
  double x = h * 6.0;
  auto channel = [&](double offset) {
    double d = std::fabs(std::fmod(x + offset, 6.0) - 3.0);
    return std::clamp(d - 1.0, 0.0, 1.0);
  };
  return {channel(0.0), channel(4.0), channel(2.0)};
}

void Put(Picture& picture, int32_t x, int32_t y, Rgb c) {
  uint8_t* p = picture.pixel(x, y);
  p[0] = uint8_t(std::lround(std::clamp(c.b, 0.0, 1.0) * 255));
  p[1] = uint8_t(std::lround(std::clamp(c.g, 0.0, 1.0) * 255));
  p[2] = uint8_t(std::lround(std::clamp(c.r, 0.0, 1.0) * 255));
}

void FillBox(Picture& picture, int32_t x0, int32_t y0, int32_t x1, int32_t y1, Rgb c) {
  for (int32_t y = y0; y < y1; ++y)
    for (int32_t x = x0; x < x1; ++x) Put(picture, x, y, c);
}

}  // namespace

Picture MakeTestPicture(int32_t width, int32_t height) {
  Picture picture = Picture::Blank(width, height);
  // The rows are split into a half for hues and a sixth for the ramp, and the patches take the
  // rest: height 240 gives rows 0-119, 120-159 and 160-239.
  const int32_t hueRows = height / 2;
  const int32_t rampRows = height / 6;
  // Top half: the hue wheel left to right, fading to white upwards and to
  // black downwards, so every mix of channels appears.
  for (int32_t y = 0; y < hueRows; ++y) {
    double t = double(y) / std::max(1, hueRows - 1);
    for (int32_t x = 0; x < width; ++x) {
      Rgb c = Hue(double(x) / width);
      // At the top row (t = 0), k = 0.4, so 60% of the colour is white; at the bottom (t = 1), d =
      // 0.2 leaves a fifth of the brightness.
      double k = t < 0.5 ? 1.0 - (0.5 - t) * 1.2 : 1.0;  // towards white on top
      double d = t > 0.5 ? 1.0 - (t - 0.5) * 1.6 : 1.0;  // towards black below
      Put(picture, x, y,
          {(c.r * k + (1 - k)) * d, (c.g * k + (1 - k)) * d, (c.b * k + (1 - k)) * d});
    }
  }
  // A grey ramp: no channel ever stands out.
  for (int32_t y = hueRows; y < hueRows + rampRows; ++y)
    for (int32_t x = 0; x < width; ++x) {
      double v = double(x) / std::max(1, width - 1);
      Put(picture, x, y, {v, v, v});
    }
  // Patches: skin tones, a blue screen, a green screen, pure primaries.
  const Rgb patches[] = {{0.98, 0.80, 0.69}, {0.87, 0.63, 0.50}, {0.55, 0.36, 0.24},
                         {0.07, 0.28, 0.85}, {0.10, 0.75, 0.25}, {1, 0, 0},
                         {0, 1, 0},          {0, 0, 1}};
  const int32_t count = int32_t(sizeof patches / sizeof patches[0]);
  const int32_t top = hueRows + rampRows;
  for (int32_t i = 0; i < count; ++i)
    FillBox(picture, width * i / count, top, width * (i + 1) / count, height, patches[i]);
  return picture;
}

namespace {

// Writes the lowest byte first, as BMP files store numbers: 0x4D42 with 2 bytes gives 0x42 and
// then 0x4D.
void PutLe(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

}  // namespace

bool WriteBmp(const Picture& picture, const std::string& path, std::string* error) {
  std::vector<uint8_t> file;
  const uint32_t headerBytes = 14 + 40;
  PutLe(file, 0x4D42, 2);  // "BM"
  // The 14-byte file header and 40-byte info header come before the pixels, so the file size is 54
  // plus the pixel bytes.
  PutLe(file, uint32_t(headerBytes + picture.bits.size()), 4);
  PutLe(file, 0, 4);
  PutLe(file, headerBytes, 4);
  BITMAPINFOHEADER header = picture.header();
  // The info header is copied byte for byte as it lies in memory.
  const auto* raw = reinterpret_cast<const uint8_t*>(&header);
  file.insert(file.end(), raw, raw + sizeof header);
  file.insert(file.end(), picture.bits.begin(), picture.bits.end());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  // The check comes after the write, so it also catches a file that could not be opened, because
  // writing to an unopened stream fails.
  if (!out) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}
