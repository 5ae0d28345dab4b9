// Pictures without libav: the Windows build reads and writes BMP only,
// through our own reader and writer.
#include "tools/common/file_reading.h"
#include "tools/common/sequence_names.h"
#include "tools/media/bmp_reader.h"
#include "tools/media/image_io.h"

bool CanWritePicture(PictureFormat format) { return format == PictureFormat::kBmp; }

// Pictures go by their extension or their first bytes; everything else is
// taken for a video, which this build refuses.
bool IsStillPicture(const std::string& path, bool* still, std::string* error) {
  *still = false;
  if (IsSequencePattern(path)) return true;
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, &bytes, error)) return false;
  *still = FormatFromExtension(path) != PictureFormat::kUnknown ||
           SniffPictureFormat(bytes.data(), bytes.size()) != PictureFormat::kUnknown;
  return true;
}

bool DecodePicture(const uint8_t* data, size_t size, Picture* out, std::string* error,
                   const MediaLimits& limits, const std::string& name) {
  std::string reason;
  if (size == 0) {
    reason = "empty file";
  } else if (SniffPictureFormat(data, size) != PictureFormat::kBmp) {
    reason = "not a BMP picture (this build reads BMP only)";
  } else if (DecodeBmp(data, size, out, &reason)) {
    reason = limits.Refusal(out->width, out->height);
    if (reason.empty()) return true;
    *out = Picture();
  }
  *error = name + ": " + reason;
  return false;
}

bool ReadPicture(const std::string& path, Picture* out, std::string* error,
                 const MediaLimits& limits) {
  std::vector<uint8_t> bytes;
  return ReadWholeFile(path, &bytes, error) &&
         DecodePicture(bytes.data(), bytes.size(), out, error, limits, path);
}

bool EncodePictureFile(const Picture& picture, PictureFormat format, EncodedPicture* file,
                       std::string* error) {
  if (format != PictureFormat::kBmp) {
    *error = "this build writes BMP only";
    return false;
  }
  BmpFile(picture, file);
  return true;
}
