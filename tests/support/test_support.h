// Helpers shared by the suites: deterministic frames, the effect computed
// independently per pixel, and the module names.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tools/picture/picture.h"

#ifndef _WIN32
#include "platform/win32_standin.h"
#define SUND_HAVE_PLATFORM_HOOKS 1
#endif

enum class Primary { Blue, Green, Red };

struct ModuleCase {
  const char* name;
  Primary primary;
};

inline const ModuleCase kModules[] = {
    {"SundBlue", Primary::Blue}, {"SundRed", Primary::Red}, {"SundGreen", Primary::Green}};

// Text 2 of every module, which it shows when memory runs out.
inline const std::string kOutOfMemoryText =
    "Insufficient memory. Please close other programs to free system resources and try again.";

// The 288-byte description block of the module measuring `colour` ("Blue",
// "Red", "Green"), built from the layout rather than from our own headers.
inline std::vector<uint8_t> ExpectedFilterInfo(const std::string& colour) {
  std::vector<uint8_t> block(288, 0);
  auto put = [&](size_t offset, const std::string& text) {
    std::memcpy(block.data() + offset, text.data(), text.size());
  };
  auto put32 = [&](size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) block[offset + size_t(i)] = uint8_t(value >> (8 * i));
  };
  put32(0x000, 0x00040000);
  put(0x004, ("Kestrovale Sundermark " + colour).substr(0, 16));  // no terminator
  put(0x014, "Sundermark " + colour);
  put(0x054, "Sundermark " + colour);
  put(0x094, "Kestrovale");
  put(0x0D4, "Kestrovale");
  put32(0x114, 8);
  put32(0x118, 0);
  put32(0x11C, 9);
  return block;
}

// What a host's MessageProc received; RecordMessage collects them.
struct ShownMessage {
  int32_t kind;
  int32_t arg2;
  std::string text;
  int32_t arg4;
};
inline std::vector<ShownMessage>& ShownMessages() {
  static std::vector<ShownMessage> shown;
  return shown;
}
inline int32_t WINAPI RecordMessage(int32_t kind, int32_t arg2, const char* text, int32_t arg4) {
  ShownMessages().push_back({kind, arg2, text != nullptr ? text : "(null)", arg4});
  return 1;
}

// The grey value of one B, G, R source pixel, written out per channel rather
// than through the modules' channel tables.
inline uint8_t ExpectedGrey(const uint8_t* bgr, Primary primary) {
  const int b = bgr[0], g = bgr[1], r = bgr[2];
  int v = 0;
  switch (primary) {
    case Primary::Blue:
      v = b - (g > r ? g : r);
      break;
    case Primary::Green:
      v = g - (b > r ? b : r);
      break;
    case Primary::Red:
      v = r - (b > g ? b : g);
      break;
  }
  return uint8_t(v > 0 ? v : 0);
}

// Random pixels, biased towards the values where mistakes show: 0, 255 and
// pixels whose channels are equal.
inline void FillAwkwardBytes(std::vector<uint8_t>& bytes, uint32_t seed) {
  std::mt19937 random(seed);
  for (size_t i = 0; i < bytes.size(); ++i) {
    switch (random() % 6) {
      case 0:
        bytes[i] = 0;
        break;
      case 1:
        bytes[i] = 255;
        break;
      case 2:
        bytes[i] = i > 0 ? bytes[i - 1] : 7;
        break;
      default:
        bytes[i] = uint8_t(random());
    }
  }
}

inline Picture RandomPicture(int32_t width, int32_t height, int32_t bitsPerPixel, uint32_t seed) {
  Picture picture = Picture::Blank(width, height, bitsPerPixel);
  FillAwkwardBytes(picture.bits, seed);
  return picture;
}

// A picture of `like`'s size with every byte `value`.
inline Picture FilledLike(const Picture& like, uint8_t value) {
  Picture filled = Picture::Blank(like.width, like.height, like.bitsPerPixel);
  filled.bits.assign(filled.bits.size(), value);
  return filled;
}

// Sets the bytes between each row's last pixel and the next row.
inline void SetPadding(Picture& picture, uint8_t value) {
  const size_t used = size_t(picture.width) * size_t(picture.bitsPerPixel / 8);
  for (int32_t y = 0; y < picture.height; ++y)
    std::fill(picture.pixel(0, y) + used, picture.pixel(0, y) + picture.stride(), value);
}

// Checks `out` as the effect of `source`: grey per pixel, the fourth byte of
// 32-bit pixels copied, and every padding byte still `padding`.
inline ::testing::AssertionResult IsEffectOf(const Picture& out, const Picture& source,
                                             Primary primary, uint8_t padding) {
  const int32_t bytesPerPixel = source.bitsPerPixel / 8;
  for (int32_t y = 0; y < source.height; ++y) {
    for (int32_t x = 0; x < source.width; ++x) {
      const uint8_t* s = source.pixel(x, y);
      const uint8_t* d = out.pixel(x, y);
      const uint8_t v = ExpectedGrey(s, primary);
      if (d[0] != v || d[1] != v || d[2] != v || (bytesPerPixel == 4 && d[3] != s[3]))
        return ::testing::AssertionFailure()
               << "pixel (" << x << ", " << y << ") of " << source.width << "x" << source.height
               << " is " << int(d[0]) << "," << int(d[1]) << "," << int(d[2]) << " for source "
               << int(s[0]) << "," << int(s[1]) << "," << int(s[2]) << ", expected " << int(v);
    }
    const uint8_t* rowEnd = out.pixel(0, y) + size_t(source.width) * size_t(bytesPerPixel);
    const uint8_t* nextRow = out.pixel(0, y) + out.stride();
    for (const uint8_t* p = rowEnd; p < nextRow; ++p)
      if (*p != padding)
        return ::testing::AssertionFailure() << "padding byte of row " << y << " overwritten";
  }
  return ::testing::AssertionSuccess();
}
