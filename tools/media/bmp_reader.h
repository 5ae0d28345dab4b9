// Our BMP reader. It takes files from anywhere, so it trusts nothing in
// them: every size and offset is checked against the file before use, and
// it is fuzzed (tools/fuzz).
//
// Read: BITMAPCOREHEADER (12 bytes), BITMAPINFOHEADER (40) and its later
// versions (52, 56, 108, 124 bytes); 24-bit BI_RGB; 32-bit BI_RGB and
// BI_BITFIELDS / BI_ALPHABITFIELDS whose colour masks are whole bytes;
// bottom-up and top-down rows. Everything else is refused with a reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/picture/picture.h"

// Decodes a BMP file held in memory into a 24-bit bottom-up picture (a
// 32-bit file's fourth byte is dropped). False with a one-line reason.
bool DecodeBmp(const uint8_t* data, size_t size, Picture* out, std::string* error);
