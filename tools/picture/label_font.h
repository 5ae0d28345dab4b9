// A 5 x 7 pixel font for captions on the pictures vfhost makes: capitals,
// digits and a little punctuation (lower case is drawn as capitals).
#pragma once

#include <cstdint>
#include <string>

#include "tools/picture/picture.h"

constexpr int32_t kGlyphWidth = 5;
constexpr int32_t kGlyphHeight = 7;

// Draws `text` with its top left corner at (x, y), each font pixel a
// scale x scale square in colour `bgr`; clipped to the picture (24-bit).
void DrawText(Picture* picture, int32_t x, int32_t y, const std::string& text, int32_t scale,
              const uint8_t bgr[3]);
