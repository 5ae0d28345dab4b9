/*
 * Holds the 24- or 32-bit bottom-up frame type together with its drawing tools: a size check,
 * clipped copying and filling, and box-average shrinking. It also draws a test picture. The test
 * picture stacks a hue band and a grey ramp above two keying shots and a block of patches, all
 * drawn through Put and ToBgr as doubles from 0 to 1. BmpHeaders writes only the BMP headers; the
 * pixel bytes are left for the caller to write after them.
 */
#include "tools/picture/picture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

Picture Picture::Blank(int32_t width, int32_t height, int32_t bitsPerPixel) {
  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.bitsPerPixel = bitsPerPixel;
  const size_t bytes = picture.stride() * size_t(height);
  // Reserving first gives the vector room for kRowOverreadRoom bytes past the last row; assign
  // fits within that reserved room, so it does not reallocate and the room is kept.
  picture.bits.reserve(bytes + kRowOverreadRoom);
  picture.bits.assign(bytes, 0);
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
  return bits.data() + stride() * size_t(height - 1 - y) + size_t(x) * size_t(bitsPerPixel / 8);
}

const uint8_t* Picture::pixel(int32_t x, int32_t y) const {
  return const_cast<Picture*>(this)->pixel(x, y);
}

bool PictureSizeFits(int64_t width, int64_t height, int32_t bitsPerPixel) {
  // Checks that stride * height fits in int32, as the header's size field needs. For 1000 x 1000
  // at 24 bits the stride is 3000 and 3000 <= INT32_MAX / 1000, so it fits.
  if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return false;
  const int64_t rowBytes = width * (bitsPerPixel / 8);
  // Makes sure the rounding up by 3 below cannot pass INT32_MAX.
  if (rowBytes > INT32_MAX - 3) return false;
  const int64_t stride = (rowBytes + 3) & ~int64_t(3);
  // Dividing instead of multiplying keeps the test itself from overflowing.
  return stride <= INT32_MAX / height;
}

void Blit(const Picture& source, int32_t x, int32_t y, Picture* target) {
  // Clips to the target; the source column is x0 - x, so x = -5 starts the copy at source column
  // 5.
  const int32_t x0 = std::max(0, x), x1 = std::min(target->width, x + source.width);
  const int32_t y0 = std::max(0, y), y1 = std::min(target->height, y + source.height);
  if (x0 >= x1) return;
  for (int32_t ty = y0; ty < y1; ++ty)
    std::memcpy(target->pixel(x0, ty), source.pixel(x0 - x, ty - y), size_t(x1 - x0) * 3);
}

void FillRect(Picture* picture, int32_t x, int32_t y, int32_t width, int32_t height,
              const uint8_t bgr[3]) {
  // Clipped the same way; a zero or negative width or height draws nothing.
  const int32_t x0 = std::max(0, x), x1 = std::min(picture->width, x + width);
  const int32_t y0 = std::max(0, y), y1 = std::min(picture->height, y + height);
  for (int32_t ty = y0; ty < y1; ++ty)
    for (int32_t tx = x0; tx < x1; ++tx) std::memcpy(picture->pixel(tx, ty), bgr, 3);
}

Picture Shrink(const Picture& source, int32_t width, int32_t height) {
  Picture out = Picture::Blank(width, height);
  for (int32_t y = 0; y < height; ++y) {
    // Each output pixel averages the source box [sx0, sx1) x [sy0, sy1). Shrinking 10 columns to 4
    // gives the boxes 0-2, 2-5, 5-7 and 7-10.
    const int32_t sy0 = int32_t(int64_t(y) * source.height / height);
    // At least one source row even when enlarging. The 64-bit products keep large sizes from
    // overflowing.
    const int32_t sy1 = std::max(sy0 + 1, int32_t(int64_t(y + 1) * source.height / height));
    for (int32_t x = 0; x < width; ++x) {
      const int32_t sx0 = int32_t(int64_t(x) * source.width / width);
      const int32_t sx1 = std::max(sx0 + 1, int32_t(int64_t(x + 1) * source.width / width));
      uint64_t sum[3] = {0, 0, 0};
      for (int32_t sy = sy0; sy < sy1; ++sy)
        for (int32_t sx = sx0; sx < sx1; ++sx)
          for (int c = 0; c < 3; ++c) sum[c] += source.pixel(sx, sy)[c];
      const uint64_t count = uint64_t(sy1 - sy0) * uint64_t(sx1 - sx0);
      // Adding count / 2 rounds to the nearest value instead of rounding down.
      for (int c = 0; c < 3; ++c) out.pixel(x, y)[c] = uint8_t((sum[c] + count / 2) / count);
    }
  }
  return out;
}

namespace {

struct Rgb {
  double r, g, b;
};

Rgb Mix(Rgb a, Rgb b, double t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Rgb Scale(Rgb c, double k) { return {c.r * k, c.g * k, c.b * k}; }

Rgb Hue(double h) {  // h in [0, 1): fully saturated colour wheel
  double x = h * 6.0;
  auto channel = [&](double offset) {
    double d = std::fabs(std::fmod(x + offset, 6.0) - 3.0);
    return std::clamp(d - 1.0, 0.0, 1.0);
  };
  // h = 0 gives (1, 0, 0); h = 1/6 gives x = 1, r = 1, g = |5 - 3| - 1 = 1, b = 0, so yellow.
  return {channel(0.0), channel(4.0), channel(2.0)};
}

// The colour as B, G, R bytes.
void ToBgr(Rgb c, uint8_t* bgr) {
  // Values above 1 occur, because of the screen's hot spot, and are clipped to 255.
  bgr[0] = uint8_t(std::lround(std::clamp(c.b, 0.0, 1.0) * 255));
  bgr[1] = uint8_t(std::lround(std::clamp(c.g, 0.0, 1.0) * 255));
  bgr[2] = uint8_t(std::lround(std::clamp(c.r, 0.0, 1.0) * 255));
}

void Put(Picture& picture, int32_t x, int32_t y, Rgb c) { ToBgr(c, picture.pixel(x, y)); }

// The hue wheel left to right, fading to white upwards and to black
// downwards, so every mix of channels appears.
void DrawHueBand(Picture& picture, int32_t y0, int32_t y1) {
  const int32_t rows = y1 - y0;
  for (int32_t y = y0; y < y1; ++y) {
    // t goes from 0 at the band's top row to 1 at its bottom row; a one-row band divides by 1, not
    // by 0.
    const double t = double(y - y0) / std::max(1, rows - 1);
    // The top row mixes in 60% white, and the bottom row keeps 1 - 0.8 = 0.2 of its brightness.
    const double towardsWhite = t < 0.5 ? (0.5 - t) * 1.2 : 0.0;
    const double towardsBlack = t > 0.5 ? (t - 0.5) * 1.6 : 0.0;
    for (int32_t x = 0; x < picture.width; ++x) {
      Rgb c = Mix(Hue(double(x) / picture.width), {1, 1, 1}, towardsWhite);
      Put(picture, x, y, Scale(c, 1.0 - towardsBlack));
    }
  }
}

// A grey ramp: no channel ever stands out.
void DrawGreyRamp(Picture& picture, int32_t y0, int32_t y1) {
  for (int32_t y = y0; y < y1; ++y)
    for (int32_t x = 0; x < picture.width; ++x) {
      const double v = double(x) / std::max(1, picture.width - 1);
      Put(picture, x, y, {v, v, v});
    }
}

struct Ellipse {
  double cx, cy, rx, ry;  // in panel units: 0..1 across and down
  bool Contains(double u, double v) const {
    const double du = (u - cx) / rx, dv = (v - cy) / ry;
    // A point is inside when its scaled distance from the centre is at most 1.
    return du * du + dv * dv <= 1.0;
  }
};

// A head-and-shoulders figure in front of an evenly coloured but unevenly
// lit screen, as a keying shot has it.
struct ScreenShot {
  Rgb screen, skin, hair, shirt;

  Rgb ColourAt(double u, double v) const {
    // The hairline ellipse sits higher and is larger than the head. Because the head is tested
    // first, the hair shows only as a rim around the head's top and sides.
    const Ellipse head{0.5, 0.47, 0.145, 0.22}, hairline{0.5, 0.41, 0.17, 0.24};
    // The torso's centre is below the panel (v = 1.12), so only its top shows, as shoulders.
    const Ellipse torso{0.5, 1.12, 0.36, 0.5};
    // Skin darkens by up to 25% towards the right edge of the head, as if lit from the left.
    if (head.Contains(u, v)) return Scale(skin, 1.0 - 0.25 * std::max(0.0, u - 0.5));
    if (torso.Contains(u, v)) return Scale(shirt, 1.0 - 0.3 * std::fabs(u - 0.5));
    if (hairline.Contains(u, v)) return hair;
    if (std::fabs(u - 0.5) < 0.055 && v > 0.6 && v < 0.75) return Scale(skin, 0.8);  // neck
    const double du = u - 0.45, dv = v - 0.35;
    // The screen is brightest, 1.08, at (0.45, 0.35) and dims with the squared distance: at (1, 1)
    // it is 1.08 - 0.45 * 0.725, about 0.75.
    return Scale(screen, 1.08 - 0.45 * (du * du + dv * dv));
  }
};

// Draws `shot` over the box, 4 x 4 samples per pixel for soft edges.
void DrawScreenShot(Picture& picture, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                    const ScreenShot& shot) {
  const double w = x1 - x0, h = y1 - y0;
  for (int32_t y = y0; y < y1; ++y)
    for (int32_t x = x0; x < x1; ++x) {
      Rgb sum{0, 0, 0};
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) {
          // Each sample lies at the centre of one of the 16 sub-squares of the pixel, given in
          // panel units from 0 to 1.
          Rgb c = shot.ColourAt((x - x0 + (sx + 0.5) / 4) / w, (y - y0 + (sy + 0.5) / 4) / h);
          sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b};
        }
      Put(picture, x, y, Scale(sum, 1.0 / 16));
    }
}

}  // namespace

Picture MakeTestPicture(int32_t width, int32_t height) {
  Picture picture = Picture::Blank(width, height);
  const int32_t hueEnd = height * 2 / 5;
  // The ramp is a twelfth of the height but always at least one row, so very small pictures still
  // get it.
  const int32_t rampEnd = hueEnd + std::max(1, height / 12);
  DrawHueBand(picture, 0, hueEnd);
  DrawGreyRamp(picture, hueEnd, rampEnd);

  // Two keying shots: a light-skinned figure in a red shirt before a green
  // screen, a darker-skinned one in a yellow shirt before a blue screen.
  const int32_t shotEnd = width * 38 / 100, secondShotEnd = width * 76 / 100;
  DrawScreenShot(picture, 0, rampEnd, shotEnd, height,
                 {{0.10, 0.75, 0.25}, {0.94, 0.76, 0.64}, {0.25, 0.15, 0.08}, {0.78, 0.12, 0.16}});
  DrawScreenShot(picture, shotEnd, rampEnd, secondShotEnd, height,
                 {{0.07, 0.28, 0.85}, {0.62, 0.42, 0.30}, {0.08, 0.07, 0.07}, {0.95, 0.78, 0.18}});

  // Patches, two columns: skin tones, a neutral grey and pure primaries.
  const Rgb patches[] = {{0.98, 0.80, 0.69}, {0.87, 0.63, 0.50}, {0.55, 0.36, 0.24},
                         {0.5, 0.5, 0.5},    {1, 0, 0},          {0, 1, 0},
                         {0, 0, 1},          {1, 1, 0}};
  const int32_t rows = 4, patchRows = height - rampEnd;
  for (int32_t i = 0; i < 8; ++i) {
    const int32_t column = i % 2, row = i / 2;
    // Eight patches are placed in two columns and four rows, with edges taken from integer
    // fractions so that the patches tile the corner without gaps.
    const int32_t px0 = secondShotEnd + (width - secondShotEnd) * column / 2;
    const int32_t px1 = secondShotEnd + (width - secondShotEnd) * (column + 1) / 2;
    const int32_t py0 = rampEnd + patchRows * row / rows;
    const int32_t py1 = rampEnd + patchRows * (row + 1) / rows;
    uint8_t bgr[3];
    ToBgr(patches[i], bgr);
    FillRect(&picture, px0, py0, px1 - px0, py1 - py0, bgr);
  }
  return picture;
}

namespace {

void PutLe(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

}  // namespace

// Writes each header field little-endian one by one, so the bytes do not depend on how
// BITMAPINFOHEADER is laid out in memory.
std::vector<uint8_t> BmpHeaders(const Picture& picture) {
  std::vector<uint8_t> file;
  const uint32_t headerBytes = 14 + 40;
  PutLe(file, 0x4D42, 2);  // "BM"
  // The size counts the pixel bytes too, although they are not part of the returned vector.
  PutLe(file, uint32_t(headerBytes + picture.bits.size()), 4);
  PutLe(file, 0, 4);
  PutLe(file, headerBytes, 4);
  const BITMAPINFOHEADER header = picture.header();
  PutLe(file, header.biSize, 4);
  PutLe(file, uint32_t(header.biWidth), 4);
  PutLe(file, uint32_t(header.biHeight), 4);
  PutLe(file, header.biPlanes, 2);
  PutLe(file, header.biBitCount, 2);
  PutLe(file, header.biCompression, 4);
  PutLe(file, header.biSizeImage, 4);
  PutLe(file, 2835, 4);  // 72 dots per inch, both ways
  PutLe(file, 2835, 4);
  // The last two fields, the colour counts, are 0 because the picture has no palette.
  PutLe(file, 0, 4);
  PutLe(file, 0, 4);
  return file;
}
