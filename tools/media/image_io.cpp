#include "tools/media/image_io.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

#include "tools/common/atomic_file.h"
#include "tools/media/bmp_reader.h"

// stb's decoders and the PNG writer, compiled into this file only and kept
// to the formats we take.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_MAX_DIMENSIONS (1 << 16)
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace {

const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

uint32_t Be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

uint32_t Crc32(const uint8_t* data, size_t size) {
  static uint32_t table[256];
  static const bool filled = [] {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
    return true;
  }();
  (void)filled;
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

// stb does not look at chunk checksums nor insist on the end chunk; we do,
// so that damaged and cut-off files are refused instead of half decoded.
bool CheckPngChunks(const uint8_t* data, size_t size, std::string* error) {
  size_t at = sizeof kPngSignature;
  while (size - at >= 12) {
    const uint32_t length = Be32(data + at);
    if (length > size - at - 12) break;
    const uint8_t* type = data + at + 4;
    if (Crc32(type, size_t(length) + 4) != Be32(type + 4 + length)) {
      *error = "corrupt PNG: checksum mismatch in chunk \"" +
               std::string(reinterpret_cast<const char*>(type), 4) + "\"";
      return false;
    }
    if (std::memcmp(type, "IEND", 4) == 0) return true;
    at += size_t(length) + 12;
  }
  *error = "truncated PNG: the file ends before its IEND chunk";
  return false;
}

bool DecodeWithStb(const uint8_t* data, size_t size, PictureFormat format, Picture* out,
                   std::string* error) {
  const std::string name = FormatName(format);
  if (size > size_t(INT_MAX)) {
    *error = name + " file too large";
    return false;
  }
  int width = 0, height = 0, channels = 0;
  if (!stbi_info_from_memory(data, int(size), &width, &height, &channels)) {
    *error = "corrupt or unsupported " + name + " (" + stbi_failure_reason() + ")";
    return false;
  }
  if (!PictureSizeFits(width, height, 24)) {
    *error = name + " too large: " + std::to_string(width) + " x " + std::to_string(height);
    return false;
  }
  stbi_uc* pixels = stbi_load_from_memory(data, int(size), &width, &height, &channels, 3);
  if (pixels == nullptr) {
    *error = "corrupt or truncated " + name + " (" + stbi_failure_reason() + ")";
    return false;
  }
  Picture picture = Picture::Blank(width, height);
  UnpackTopDown(pixels, PackedOrder::kRgb, &picture);
  stbi_image_free(pixels);
  *out = std::move(picture);
  return true;
}

std::string LowerExtension(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string extension = path.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return extension;
}

void AppendBytes(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  const auto* bytes = static_cast<const uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

PictureFormat SniffPictureFormat(const uint8_t* data, size_t size) {
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') return PictureFormat::kBmp;
  if (size >= 8 && std::memcmp(data, kPngSignature, 8) == 0) return PictureFormat::kPng;
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
    return PictureFormat::kJpeg;
  return PictureFormat::kUnknown;
}

PictureFormat FormatFromExtension(const std::string& path) {
  const std::string extension = LowerExtension(path);
  if (extension == "bmp" || extension == "dib") return PictureFormat::kBmp;
  if (extension == "png") return PictureFormat::kPng;
  if (extension == "jpg" || extension == "jpeg" || extension == "jpe" || extension == "jfif")
    return PictureFormat::kJpeg;
  return PictureFormat::kUnknown;
}

const char* FormatName(PictureFormat format) {
  switch (format) {
    case PictureFormat::kBmp:
      return "BMP";
    case PictureFormat::kPng:
      return "PNG";
    case PictureFormat::kJpeg:
      return "JPEG";
    case PictureFormat::kUnknown:
      break;
  }
  return "picture";
}

bool DecodePicture(const uint8_t* data, size_t size, Picture* out, std::string* error) {
  switch (SniffPictureFormat(data, size)) {
    case PictureFormat::kBmp:
      return DecodeBmp(data, size, out, error);
    case PictureFormat::kPng:
      return CheckPngChunks(data, size, error) &&
             DecodeWithStb(data, size, PictureFormat::kPng, out, error);
    case PictureFormat::kJpeg:
      return DecodeWithStb(data, size, PictureFormat::kJpeg, out, error);
    case PictureFormat::kUnknown:
      break;
  }
  *error = size == 0 ? "empty file" : "not a BMP, PNG or JPEG picture";
  return false;
}

bool ReadPicture(const std::string& path, Picture* out, std::string* error) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, &bytes, error)) return false;
  const PictureFormat named = FormatFromExtension(path);
  const PictureFormat found = SniffPictureFormat(bytes.data(), bytes.size());
  std::string reason;
  if (named != PictureFormat::kUnknown && found != named && !bytes.empty()) {
    reason = std::string("not a ") + FormatName(named) + " file (its first bytes are not a " +
             FormatName(named) + " signature)";
  } else if (DecodePicture(bytes.data(), bytes.size(), out, &reason)) {
    return true;
  }
  *error = path + ": " + reason;
  return false;
}

bool EncodePng(const Picture& picture, std::vector<uint8_t>* out, std::string* error) {
  std::vector<uint8_t> packed(size_t(picture.width) * 3 * size_t(picture.height));
  PackTopDown(picture, PackedOrder::kRgb, packed.data());
  out->clear();
  if (!stbi_write_png_to_func(AppendBytes, out, picture.width, picture.height, 3, packed.data(),
                              picture.width * 3)) {
    *error = "cannot encode the picture as PNG";
    return false;
  }
  return true;
}

bool WritePicture(const Picture& picture, const std::string& path, std::string* error) {
  std::vector<uint8_t> bytes;
  switch (FormatFromExtension(path)) {
    case PictureFormat::kBmp:
      bytes = EncodeBmp(picture);
      break;
    case PictureFormat::kPng:
      if (!EncodePng(picture, &bytes, error)) return false;
      break;
    default:
      *error = "cannot write " + path + ": pictures are written as .bmp or .png";
      return false;
  }
  return WriteFileAtomically(path, bytes, error);
}
