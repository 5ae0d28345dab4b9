// Pictures and files the tests make, written through vfhost's own output
// code where vfhost has it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/picture/picture.h"

// The bytes of a 24- or 32-bit uncompressed BMP file of `picture`.
std::vector<uint8_t> EncodeBmp(const Picture& picture);
// The bytes of a PNG file of a 24-bit picture.
bool EncodePng(const Picture& picture, std::vector<uint8_t>* out, std::string* error);
// Writes `picture` in the format its extension names, through a temporary
// file.
bool WritePicture(const Picture& picture, const std::string& path, std::string* error);
// `bytes` into `path` through a temporary file.
bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes,
                         std::string* error);

// Packed top-down rows of other tools (ffmpeg's rawvideo) into our
// bottom-up frame. `order` names the byte order of the packed pixels.
enum class PackedOrder { kBgr, kRgb };
void UnpackTopDown(const uint8_t* packed, PackedOrder order, Picture* picture);
