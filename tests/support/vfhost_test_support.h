// Helpers shared by the vfhost tests: running the vfhost binary, scratch
// folders, crafted BMP files and picture comparison.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/picture/picture.h"
#include "tools/session/host_session.h"

// Under AddressSanitizer or ThreadSanitizer, shadow memory (and ASan's
// quarantine of freed blocks) make resident sizes and address-space limits
// say nothing about what vfhost itself holds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderMemorySanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kUnderMemorySanitizer = true;
#else
inline constexpr bool kUnderMemorySanitizer = false;
#endif
#else
inline constexpr bool kUnderMemorySanitizer = false;
#endif

// Under AddressSanitizer, whose leak check runs as vfhost ends.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kUnderLeakCheck = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kUnderLeakCheck = true;
#else
inline constexpr bool kUnderLeakCheck = false;
#endif
#else
inline constexpr bool kUnderLeakCheck = false;
#endif

struct VfhostRun {
  int status = -1;
  std::string out;
  std::string err;
};
// Runs the vfhost binary under test with `args`, optionally in another
// environment ("NAME=value" entries, replacing ours).
VfhostRun RunVfhost(const std::vector<std::string>& args,
                    const std::vector<std::string>& environment = {});
std::string VfhostPath();
std::string ModulePath(const std::string& name);

// A fresh folder, removed with everything in it at the end of the test.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // Names of the files in the folder, sorted.
  std::vector<std::string> Files() const;

 private:
  std::string path_;
};

std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
void WriteText(const std::string& path, const std::string& text);
bool FileExists(const std::string& path);

// A BMP file built field by field, for good and broken files alike.
struct BmpSpec {
  int32_t width = 4;
  int32_t height = 3;
  uint16_t bitCount = 24;
  uint32_t compression = 0;
  uint32_t headerBytes = 40;
  uint16_t planes = 1;
  std::vector<uint32_t> masks;  // written after a 40-byte header, or inside a longer one
  int64_t pixelOffset = -1;     // -1: right after the headers
  int64_t pixelBytes = -1;      // -1: exactly what the geometry needs
};
std::vector<uint8_t> MakeBmp(const BmpSpec& spec);
// A PNG file that announces width x height RGB pixels and holds almost
// none: what a decompression bomb shows before its pixels.
std::vector<uint8_t> PngHeaderOnly(uint32_t width, uint32_t height);
// A PNG whose pixel data inflates to `inflatedBytes` zeros, whatever its
// header announces: the other kind of decompression bomb.
std::vector<uint8_t> PngInflatingTo(uint32_t width, uint32_t height, uint64_t inflatedBytes);
// `jpeg` with the size in its frame header replaced by width x height.
std::vector<uint8_t> JpegAnnouncing(const std::vector<uint8_t>& jpeg, uint16_t width,
                                    uint16_t height);
// An OpenEXR file of `picture`: uncompressed scan lines of half-float B, G
// and R, each channel byte v stored as v / 255 (no encoder for EXR is at
// hand).
std::vector<uint8_t> MakeExr(const Picture& picture);
// A JPEG of `picture`, as vfhost writes one.
std::vector<uint8_t> EncodeJpeg(const Picture& picture);

// Runs a program to its end, failing the test unless it succeeds; its
// standard output.
std::string RunOrFail(const std::vector<std::string>& argv);
// The frames of a clip, a picture or a sequence as ffmpeg decodes them to
// 24-bit RGB.
std::vector<Picture> DecodeWithFfmpeg(const std::string& path, int32_t width, int32_t height);

// `line` holds `named` (where the failure is: the file, the frame) and a
// reason after it. The reason is libav's, in words that change with its
// version and with the decoder's thread count, so only its presence is
// checked.
::testing::AssertionResult NamesWhereWithAReason(const std::string& line, const std::string& named);

// Equal geometry and equal pixels (row padding aside); on a difference,
// says where.
::testing::AssertionResult SamePixels(const Picture& expected, const Picture& actual);

// The largest difference of a byte between two pictures of one size; -1
// when their sizes differ.
int LargestDifference(const Picture& a, const Picture& b);

// The picture a module gives through the library: keys set like vfhost sets
// them, the frame rendered at the position vfhost asks about.
Picture RenderThroughLibrary(const std::string& moduleName, const std::vector<KeySpec>& keys,
                             const Picture& source, int32_t position);
