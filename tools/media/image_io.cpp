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
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string extension = path.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return extension;
}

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
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') return PictureFormat::kBmp;
  if (size >= 8 && std::memcmp(data, kPngSignature, 8) == 0) return PictureFormat::kPng;
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
    return PictureFormat::kJpeg;
  return PictureFormat::kUnknown;
}

PictureFormat FormatFromExtension(const std::string& path) {
  const std::string extension = LowerExtension(path);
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
  return 5.5;
}

bool IsSequencePattern(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  for (size_t at = slash == std::string::npos ? 0 : slash + 1; at < path.size(); ++at) {
    if (path[at] != '%') continue;
    size_t end = at + 1;
    while (end < path.size() && std::isdigit(static_cast<unsigned char>(path[end]))) ++end;
    if (end < path.size() && path[end] == 'd') return true;
    if (end < path.size() && path[end] == '%') at = end;  // "%%" is a plain percent sign
  }
  return false;
}

namespace {

// A pattern's file name split at its number: "in_%04d.png" is "in_", 4
// digits of zero padding, ".png". "%%" is a plain percent sign.
struct SequenceNameParts {
  std::string prefix, suffix;
  size_t width = 0;
  bool hasNumber = false;
};

SequenceNameParts SplitSequenceName(const std::string& pattern) {
  SequenceNameParts parts;
  for (size_t at = 0; at < pattern.size(); ++at) {
    std::string& text = parts.hasNumber ? parts.suffix : parts.prefix;
    if (pattern[at] != '%') {
      text += pattern[at];
      continue;
    }
    size_t end = at + 1;
    while (end < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[end]))) ++end;
    if (end < pattern.size() && pattern[end] == 'd' && !parts.hasNumber) {
      parts.width = size_t(std::atoi(pattern.substr(at + 1, end - at - 1).c_str()));
      parts.hasNumber = true;
      at = end;
    } else if (end == at + 1 && end < pattern.size() && pattern[end] == '%') {
      text += '%';
      at = end;
    } else {
      text += '%';
    }
  }
  return parts;
}

bool IsWrittenNumber(const std::string& digits, size_t width) {
  if (digits.empty() || digits.size() > 10) return false;
  for (char c : digits)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  // Wider than the padding, a number has no leading zero.
  if (digits.size() > std::max<size_t>(width, 1) && digits[0] == '0') return false;
  if (digits.size() < width) return false;
  return std::strtoll(digits.c_str(), nullptr, 10) <= 0x7fffffff;
}

}  // namespace

namespace {

// The number `name` has under a pattern's file name, when it has one.
bool NumberUnder(const SequenceNameParts& parts, const std::string& name, int* number) {
  if (name.size() < parts.prefix.size() + parts.suffix.size()) return false;
  if (name.compare(0, parts.prefix.size(), parts.prefix) != 0) return false;
  if (name.compare(name.size() - parts.suffix.size(), parts.suffix.size(), parts.suffix) != 0)
    return false;
  const std::string digits =
      name.substr(parts.prefix.size(), name.size() - parts.prefix.size() - parts.suffix.size());
  if (!IsWrittenNumber(digits, parts.width)) return false;
  *number = int(std::strtol(digits.c_str(), nullptr, 10));
  return true;
}

}  // namespace

bool SequencePatternNames(const std::string& patternName, const std::string& name) {
  const SequenceNameParts parts = SplitSequenceName(patternName);
  if (!parts.hasNumber) return patternName == name;
  int number = 0;
  return NumberUnder(parts, name, &number);
}

std::string SequenceFileName(const std::string& pattern, int number) {
  const size_t slash = pattern.find_last_of("/\\");
  const size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
  const SequenceNameParts parts = SplitSequenceName(pattern.substr(nameAt));
  if (!parts.hasNumber) return pattern;
  std::string digits = std::to_string(number);  // numbers are not negative
  if (digits.size() < parts.width) digits.insert(0, parts.width - digits.size(), '0');
  return pattern.substr(0, nameAt) + parts.prefix + digits + parts.suffix;
}

std::vector<int> SequenceNumbersPresent(const std::string& pattern) {
  namespace fs = std::filesystem;
  const fs::path path(pattern);
  const SequenceNameParts parts = SplitSequenceName(path.filename().string());
  std::vector<int> numbers;
  if (!parts.hasNumber) return numbers;
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  std::error_code code;
  for (fs::directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) {
    int number = 0;
    if (NumberUnder(parts, it->path().filename().string(), &number)) numbers.push_back(number);
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

std::string WritablePictureExtensions() {
  std::string list;
  PictureFormat last = PictureFormat::kUnknown;
  for (const Extension& known : kExtensions) {
    if (known.format == last || !CanWritePicture(known.format)) continue;
    last = known.format;
    list += std::string(list.empty() ? "" : ", ") + "." + known.name;
  }
  return list;
}

void BmpFile(const Picture& picture, EncodedPicture* file) {
  file->headers = BmpHeaders(picture);
  file->owner.reset();
  file->parts = {BytesOf(file->headers), BytesOf(picture.bits)};
}

bool EncodePicture(const Picture& picture, PictureFormat format, std::vector<uint8_t>* out,
                   std::string* error) {
  EncodedPicture file;
  if (!EncodePictureFile(picture, format, &file, error)) return false;
  out->clear();
  for (const ByteSpan& part : file.parts) out->insert(out->end(), part.data, part.data + part.size);
  return true;
}

namespace {

// The file of `picture` in the format `path`'s extension names.
bool EncodeForPath(const Picture& picture, const std::string& path, EncodedPicture* file,
                   std::string* error) {
  const PictureFormat format = FormatFromExtension(path);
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
  EncodedPicture file;
  return EncodeForPath(picture, path, &file, error) && batch->Add(path, file.parts, error);
}
