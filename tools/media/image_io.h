// Pictures in and out of files: BMP (our own reader and writer), PNG and
// JPEG in (stb_image, after our own structure checks), PNG out (stb's
// writer). Every picture read comes out as a 24-bit bottom-up frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/picture/picture.h"

enum class PictureFormat { kUnknown, kBmp, kPng, kJpeg };

// The format a file's first bytes announce.
PictureFormat SniffPictureFormat(const uint8_t* data, size_t size);
// The format a file name's extension names (case-insensitive).
PictureFormat FormatFromExtension(const std::string& path);
const char* FormatName(PictureFormat format);

// Decodes a picture held in memory; false with a one-line reason.
bool DecodePicture(const uint8_t* data, size_t size, Picture* out, std::string* error);
// Reads and decodes `path`; the reason names the file.
bool ReadPicture(const std::string& path, Picture* out, std::string* error);

// The bytes of a PNG file of a 24-bit picture.
bool EncodePng(const Picture& picture, std::vector<uint8_t>* out, std::string* error);
// Writes `picture` as BMP or PNG, chosen by the extension of `path`, through
// a temporary file; false with a reason.
bool WritePicture(const Picture& picture, const std::string& path, std::string* error);
