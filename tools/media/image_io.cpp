/*
 * Maps picture formats to and from file extensions and leading bytes, estimates the peak memory
 * rendering into each output format holds, and encodes pictures. Encoding goes through
 * EncodePictureFile into an EncodedPicture, whose parts are either joined into one byte vector or
 * handed to an output batch. The kExtensions table drives both the lookup of a format by extension
 * and the list of writable extensions that messages show.
 */
#include "tools/media/image_io.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tools/common/atomic_file.h"

namespace {

const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::string LowerExtension(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.find_last_of('.');
  // A name without a dot, or whose last dot lies in a folder ("a.b/file"), has the extension "".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string extension = path.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return extension;
}

// Pairs a lower-case extension with its format. kExtensions keeps each format's extensions next to
// each other, which WritablePictureExtensions relies on.
struct Extension {
  const char* name;
  PictureFormat format;
};

// The first extension of each format is the one messages name.
const Extension kExtensions[] = {
    {"bmp", PictureFormat::kBmp},   {"dib", PictureFormat::kBmp},   {"png", PictureFormat::kPng},
    {"tif", PictureFormat::kTiff},  {"tiff", PictureFormat::kTiff}, {"jpg", PictureFormat::kJpeg},
    {"jpeg", PictureFormat::kJpeg}, {"jpe", PictureFormat::kJpeg},  {"jfif", PictureFormat::kJpeg},
    {"webp", PictureFormat::kWebp}, {"ppm", PictureFormat::kPpm},   {"tga", PictureFormat::kTga},
};

}  // namespace

PictureFormat SniffPictureFormat(const uint8_t* data, size_t size) {
  // The size checks keep a short buffer from being read past its end.
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') return PictureFormat::kBmp;
  if (size >= 8 && std::memcmp(data, kPngSignature, 8) == 0) return PictureFormat::kPng;
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
    return PictureFormat::kJpeg;
  return PictureFormat::kUnknown;
}

PictureFormat FormatFromExtension(const std::string& path) {
  const std::string extension = LowerExtension(path);
  // The lower-cased extension must equal a table name exactly, so "photo.JPG" gives kJpeg and an
  // empty extension matches nothing.
  for (const Extension& known : kExtensions)
    if (extension == known.name) return known.format;
  return PictureFormat::kUnknown;
}

double FramesHeldRendering(PictureFormat format) {
  // Peaks measured on 8192 x 8192 pictures, with about a tenth to spare.
  switch (format) {
    case PictureFormat::kBmp:
      return 2.25;
    case PictureFormat::kPng:
    case PictureFormat::kPpm:
    case PictureFormat::kTga:
      return 3.5;
    case PictureFormat::kJpeg:
      return 3.75;
    case PictureFormat::kTiff:
      return 4.5;
    case PictureFormat::kWebp:
      return 5.5;
    case PictureFormat::kUnknown:
      break;
  }
  // kUnknown and any value outside the enumerators get the largest figure, 5.5.
  return 5.5;
}

std::string WritablePictureExtensions() {
  std::string list;
  PictureFormat last = PictureFormat::kUnknown;
  for (const Extension& known : kExtensions) {
    // An extension of the format just listed is skipped, so only the first of each writable format
    // appears: ".tif" but not ".tiff".
    if (known.format == last || !CanWritePicture(known.format)) continue;
    last = known.format;
    list += std::string(list.empty() ? "" : ", ") + "." + known.name;
  }
  return list;
}

void BmpFile(const Picture& picture, EncodedPicture* file) {
  file->headers = BmpHeaders(picture);
  // No owner is needed: one part points into headers and the other into picture.bits, so `picture`
  // must outlive `file`.
  file->owner.reset();
  file->parts = {BytesOf(file->headers), BytesOf(picture.bits)};
}

bool EncodePicture(const Picture& picture, PictureFormat format, std::vector<uint8_t>* out,
                   std::string* error) {
  EncodedPicture file;
  if (!EncodePictureFile(picture, format, &file, error)) return false;
  out->clear();
  // Joins the parts in order. On an encoding failure `out` is left as it was.
  for (const ByteSpan& part : file.parts) out->insert(out->end(), part.data, part.data + part.size);
  return true;
}

namespace {

// The file of `picture` in the format `path`'s extension names.
bool EncodeForPath(const Picture& picture, const std::string& path, EncodedPicture* file,
                   std::string* error) {
  const PictureFormat format = FormatFromExtension(path);
  // An unrecognised extension gives kUnknown, which this check refuses with the list of writable
  // extensions.
  if (!CanWritePicture(format)) {
    *error = "cannot write " + path + ": pictures are written as " + WritablePictureExtensions();
    return false;
  }
  if (!EncodePictureFile(picture, format, file, error)) {
    *error = "cannot write " + path + ": " + *error;
    return false;
  }
  return true;
}

}  // namespace

bool AddPicture(OutputBatch* batch, const Picture& picture, const std::string& path,
                std::string* error) {
  // `file` stays in place until Add returns, since its parts may point into its own headers.
  EncodedPicture file;
  return EncodeForPath(picture, path, &file, error) && batch->Add(path, file.parts, error);
}
