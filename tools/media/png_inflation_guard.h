// PNG files whose pixel data would inflate far beyond what the picture
// needs (a decompression bomb), caught from their chunks before the decoder
// inflates them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Why the PNG file of `size` bytes at `data` is refused, in words that
// follow its name; empty when it is no PNG or its pixel data fits its size.
std::string PngDataBeyondItsSize(const uint8_t* data, size_t size);
