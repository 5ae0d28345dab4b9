/*
 * Test helpers that run vfhost and ffmpeg, manage scratch folders and files, and craft input files
 * byte by byte: BMP headers field by field, PNGs from hand-built chunks and a hand-written deflate
 * stream, JPEGs with a rewritten frame size, and uncompressed OpenEXR. PutLe and PutBe32 write the
 * fields of every format, Crc32 seals each PNG chunk, and BitWriter serves the deflate encoder.
 * Picture checks compare through Picture::pixel, so row padding never counts. Failures are
 * recorded with gtest's non-fatal checks and the helpers still return, so the test goes on.
 */
#include "tests/support/vfhost_test_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/child_process.h"
#include "tests/support/picture_files.h"
#include "tools/media/image_io.h"
#include "tools/module/plugin_module.h"

namespace fs = std::filesystem;

std::string VfhostPath() { return ExecutableDirectory() + "vfhost"; }

std::string ModulePath(const std::string& name) { return ResolveModulePath(name); }

VfhostRun RunVfhost(const std::vector<std::string>& args,
                    const std::vector<std::string>& environment) {
  std::vector<std::string> argv = {VfhostPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  // A start failure is recorded, but the status and output are still returned for the test to
  // check.
  const CapturedRun run = RunCaptured(argv, environment);
  EXPECT_TRUE(run.started) << run.startError;
  return {run.status, run.out, run.err};
}

// mkdtemp replaces the trailing XXXXXX in place, so the pattern is first copied into a writable,
// NUL-terminated buffer.
ScratchDir::ScratchDir() {
  std::string pattern = (fs::temp_directory_path() / "vfhost-test-XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  path_ = mkdtemp(name.data());
}

// The error_code overload keeps a failed removal from throwing out of the destructor.
ScratchDir::~ScratchDir() {
  std::error_code code;
  fs::remove_all(path_, code);
}

std::vector<std::string> ScratchDir::Files() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path_))
    names.push_back(entry.path().filename().string());
  // Sorted because directory iteration order is unspecified, so tests can compare against a fixed
  // list.
  std::sort(names.begin(), names.end());
  return names;
}

// A file that cannot be opened yields an empty vector.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void WriteText(const std::string& path, const std::string& text) {
  WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

bool FileExists(const std::string& path) {
  std::error_code code;
  return fs::exists(path, code);
}

namespace {

// Writes the low `bytes` bytes of value, least significant first; higher bytes are dropped, which
// the 2-byte core BMP fields rely on.
void PutLe(std::vector<uint8_t>* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(uint8_t(value >> (8 * i)));
}

// Most significant byte first, the order of PNG lengths and CRCs.
void PutBe32(std::vector<uint8_t>* out, uint32_t value) {
  for (int i = 3; i >= 0; --i) out->push_back(uint8_t(value >> (8 * i)));
}

// Bitwise reflected CRC-32 with the standard start value and final inversion, the checksum each
// PNG chunk carries.
uint32_t Crc32(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return crc ^ 0xFFFFFFFFu;
}

// The length counts only the data, while the CRC covers the four type bytes and the data, so both
// are gathered in one buffer before checksumming.
void PutPngChunk(std::vector<uint8_t>* out, const char* type, const std::vector<uint8_t>& data) {
  PutBe32(out, uint32_t(data.size()));
  std::vector<uint8_t> typed(type, type + 4);
  typed.insert(typed.end(), data.begin(), data.end());
  out->insert(out->end(), typed.begin(), typed.end());
  PutBe32(out, Crc32(typed.data(), typed.size()));
}

}  // namespace

std::vector<uint8_t> MakeBmp(const BmpSpec& spec) {
  // A 12-byte header is the core form with 16-bit width and height; any other size takes the
  // 32-bit layout. Masks add to the header size only after a 40-byte header; a longer header holds
  // them within its own size.
  const bool core = spec.headerBytes == 12;
  const size_t maskBytes = spec.headerBytes == 40 ? spec.masks.size() * 4 : 0;
  const size_t headersEnd = 14 + spec.headerBytes + maskBytes;
  const int64_t rows = spec.height < 0 ? -int64_t(spec.height) : spec.height;
  // Rows round up to a multiple of four bytes: 5 pixels of 24 bits need 15 bytes, stored as 16. A
  // negative height still counts its absolute value of rows.
  const int64_t stride = (int64_t(spec.width) * (spec.bitCount / 8) + 3) & ~int64_t(3);
  const int64_t pixelBytes = spec.pixelBytes >= 0 ? spec.pixelBytes : stride * rows;
  const int64_t offset = spec.pixelOffset >= 0 ? spec.pixelOffset : int64_t(headersEnd);

  std::vector<uint8_t> file;
  file.push_back('B');
  file.push_back('M');
  // The file size field is the pixel offset plus the pixel bytes, whatever values either was
  // given.
  PutLe(&file, uint64_t(offset + pixelBytes), 4);
  PutLe(&file, 0, 4);
  PutLe(&file, uint64_t(offset), 4);
  PutLe(&file, spec.headerBytes, 4);
  if (core) {
    PutLe(&file, uint64_t(spec.width), 2);
    // Truncated to 16 bits, so a negative height keeps its two's-complement low half.
    PutLe(&file, uint64_t(spec.height), 2);
    PutLe(&file, spec.planes, 2);
    PutLe(&file, spec.bitCount, 2);
  } else {
    PutLe(&file, uint32_t(spec.width), 4);
    PutLe(&file, uint32_t(spec.height), 4);
    PutLe(&file, spec.planes, 2);
    PutLe(&file, spec.bitCount, 2);
    PutLe(&file, spec.compression, 4);
    // The five fields after compression stay zero; the padding after the masks then fills a longer
    // header out to headerBytes.
    for (int i = 0; i < 5; ++i) PutLe(&file, 0, 4);
    for (uint32_t mask : spec.masks) PutLe(&file, mask, 4);
    while (file.size() < 14 + spec.headerBytes + maskBytes) file.push_back(0);
  }
  while (int64_t(file.size()) < offset) file.push_back(0);
  // An offset below the headers' end is written as given while the pixels still follow the
  // headers. Each byte is i * 7 + 3 truncated, so neighbouring bytes differ and every run makes
  // the same file.
  for (int64_t i = 0; i < pixelBytes; ++i) file.push_back(uint8_t(i * 7 + 3));
  return file;
}

::testing::AssertionResult SamePixels(const Picture& expected, const Picture& actual) {
  // Size is checked first, then depth, then each byte in turn; only the first differing byte is
  // reported.
  if (expected.width != actual.width || expected.height != actual.height)
    return ::testing::AssertionFailure()
           << "size " << actual.width << "x" << actual.height << ", expected " << expected.width
           << "x" << expected.height;
  const int32_t bytes = expected.bitsPerPixel / 8;
  if (actual.bitsPerPixel != expected.bitsPerPixel)
    return ::testing::AssertionFailure() << "bits per pixel " << actual.bitsPerPixel;
  for (int32_t y = 0; y < expected.height; ++y)
    for (int32_t x = 0; x < expected.width; ++x)
      for (int32_t c = 0; c < bytes; ++c)
        if (expected.pixel(x, y)[c] != actual.pixel(x, y)[c])
          return ::testing::AssertionFailure()
                 << "pixel (" << x << ", " << y << ") byte " << c << " is "
                 << int(actual.pixel(x, y)[c]) << ", expected " << int(expected.pixel(x, y)[c]);
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult NamesWhereWithAReason(const std::string& line,
                                                 const std::string& named) {
  // Only the first occurrence counts. Any character other than space, colon or opening parenthesis
  // after it counts as a reason: "a.bmp: " fails, "a.bmp: bad header" passes.
  const size_t at = line.find(named);
  if (at == std::string::npos)
    return ::testing::AssertionFailure() << "\"" << named << "\" not in: " << line;
  if (line.find_first_not_of(" :(", at + named.size()) == std::string::npos)
    return ::testing::AssertionFailure() << "no reason after \"" << named << "\" in: " << line;
  return ::testing::AssertionSuccess();
}

int LargestDifference(const Picture& a, const Picture& b) {
  // Also -1 when the depths differ; otherwise a value from 0 to 255, with 0 meaning identical.
  if (a.width != b.width || a.height != b.height || a.bitsPerPixel != b.bitsPerPixel) return -1;
  int largest = 0;
  for (int32_t y = 0; y < a.height; ++y)
    for (int32_t x = 0; x < a.width; ++x)
      for (int32_t c = 0; c < a.bitsPerPixel / 8; ++c)
        largest = std::max(largest, std::abs(int(a.pixel(x, y)[c]) - int(b.pixel(x, y)[c])));
  return largest;
}

Picture RenderThroughLibrary(const std::string& moduleName, const std::vector<KeySpec>& keys,
                             const Picture& source, int32_t position) {
  std::string error;
  auto module = PluginModule::Open(ResolveModulePath(moduleName), &error);
  EXPECT_TRUE(module) << error;
  // A module that cannot be opened gives an empty picture; a failure to set keys is recorded but
  // rendering still goes ahead.
  if (!module) return {};
  HostSession session(*module);
  EXPECT_TRUE(session.SetKeys(keys, &error)) << error;
  Picture rendered;
  EXPECT_EQ(RenderPicture(session, source, session.HeldPosition(position), &rendered), VF_OK);
  return rendered;
}

std::vector<uint8_t> EncodeJpeg(const Picture& picture) {
  std::vector<uint8_t> jpeg;
  std::string error;
  EXPECT_TRUE(EncodePicture(picture, PictureFormat::kJpeg, &jpeg, &error)) << error;
  return jpeg;
}

namespace {

// An 8-bit RGB PNG of the given size whose one IDAT chunk is `pixelData`.
std::vector<uint8_t> RgbPng(uint32_t width, uint32_t height,
                            const std::vector<uint8_t>& pixelData) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  PutBe32(&header, width);
  PutBe32(&header, height);
  // After bit depth 8 and colour type 2 come the compression method, the filter method and
  // interlacing, all zero.
  for (int field : {8, 2, 0, 0, 0}) header.push_back(uint8_t(field));  // 8-bit RGB
  PutPngChunk(&png, "IHDR", header);
  // All pixel data goes into a single IDAT, so a decoder sees exactly the stream given.
  PutPngChunk(&png, "IDAT", pixelData);
  PutPngChunk(&png, "IEND", {});
  return png;
}

}  // namespace

std::vector<uint8_t> PngHeaderOnly(uint32_t width, uint32_t height) {
  // One zero byte, deflated: far less than the rows announced.
  return RgbPng(width, height, {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01});
}

namespace {

// Deflate's bits go in from the lowest bit of each byte up.
class BitWriter {
 public:
  // Value bits go in lowest first, as deflate stores its header fields.
  void Put(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) PutBit((value >> i) & 1);
  }
  // Huffman codes go in from their highest bit down.
  void PutCode(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) PutBit((code >> i) & 1);
  }
  std::vector<uint8_t> Finish() {
    // A partial last byte is kept with its unused high bits zero; the bytes are moved out, so the
    // writer is spent afterwards.
    if (used_ != 0) bytes_.push_back(current_);
    return std::move(bytes_);
  }

 private:
  void PutBit(uint32_t bit) {
    // Bits fill each byte from bit 0 upward; after eight, the byte is stored and a fresh one
    // started.
    current_ |= uint8_t(bit << used_);
    if (++used_ == 8) {
      bytes_.push_back(current_);
      current_ = 0;
      used_ = 0;
    }
  }
  std::vector<uint8_t> bytes_;
  uint8_t current_ = 0;
  int used_ = 0;
};

// A zlib stream of `count` zero bytes in one fixed-code block: a literal
// zero, then copies of 258 bytes at distance 1, 13 bits each.
std::vector<uint8_t> DeflatedZeros(uint64_t count) {
  BitWriter bits;
  bits.Put(1, 1);         // the last block
  bits.Put(1, 2);         // fixed codes
  bits.PutCode(0x30, 8);  // literal 0
  // The literal always comes first, so count is taken to be at least 1. For 600: one literal, two
  // copies of 258, then 83 literal zeros.
  uint64_t left = count - 1;
  for (; left >= 258; left -= 258) {
    bits.PutCode(0xC5, 8);  // length 258
    bits.PutCode(0, 5);     // distance 1
  }
  for (; left > 0; --left) bits.PutCode(0x30, 8);
  bits.PutCode(0, 7);  // end of block
  // The zlib wrapper is two header bytes, the deflate body, then the big-endian Adler-32 of the
  // inflated bytes; for 600 zeros that is 600 << 16 | 1.
  std::vector<uint8_t> stream = {0x78, 0x01};
  const std::vector<uint8_t> body = bits.Finish();
  stream.insert(stream.end(), body.begin(), body.end());
  // Adler-32 of zeros: the sum of bytes stays 1, the sum of sums grows by 1.
  PutBe32(&stream, (uint32_t(count % 65521) << 16) | 1u);
  return stream;
}

}  // namespace

std::vector<uint8_t> PngInflatingTo(uint32_t width, uint32_t height, uint64_t inflatedBytes) {
  // The header's width and height are not checked against inflatedBytes, so the inflated data can
  // exceed or fall short of what the rows need.
  return RgbPng(width, height, DeflatedZeros(inflatedBytes));
}

std::vector<uint8_t> JpegAnnouncing(const std::vector<uint8_t>& jpeg, uint16_t width,
                                    uint16_t height) {
  std::vector<uint8_t> out = jpeg;
  // Walk the markers to the frame header (SOF0 to SOF2).
  for (size_t at = 2; at + 9 < out.size() && out[at] == 0xFF;) {
    // Starting at 2 skips the start-of-image marker. Each segment is 0xFF, a marker byte and a
    // big-endian length counting itself but not the marker, hence the step of 2 + length.
    const uint8_t marker = out[at + 1];
    const size_t length = size_t(out[at + 2]) << 8 | out[at + 3];
    if (marker >= 0xC0 && marker <= 0xC2) {
      // The frame header's length is followed by one precision byte, then height and width, each
      // big-endian, at offsets 5 to 8.
      out[at + 5] = uint8_t(height >> 8);
      out[at + 6] = uint8_t(height);
      out[at + 7] = uint8_t(width >> 8);
      out[at + 8] = uint8_t(width);
      return out;
    }
    at += 2 + length;
  }
  // Reached when the walk meets a byte other than 0xFF or comes within ten bytes of the end; the
  // copy is returned unchanged.
  ADD_FAILURE() << "no frame header in the JPEG";
  return out;
}

namespace {

// The half-float nearest to `value` in [0, 1].
uint16_t HalfOf(float value) {
  if (value <= 0) return 0;
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // Rebiases the float exponent (bias 127) to the half's (bias 15): for 0.5 the float's field is
  // 126, giving 14, and with a zero mantissa the half is 14 << 10.
  const int exponent = int((bits >> 23) & 0xFF) - 127 + 15;
  uint32_t mantissa = bits & 0x7FFFFF;
  if (exponent <= 0) {  // below the normal halves
    // Below the normal range the implicit leading one is restored and the mantissa shifted further
    // right as the exponent falls, giving a subnormal half.
    mantissa |= 0x800000;
    return uint16_t((mantissa >> (14 - exponent)) + ((mantissa >> (13 - exponent)) & 1));
  }
  // Keeps the top ten mantissa bits and rounds on the next one; a carry from rounding passes into
  // the exponent by plain addition.
  return uint16_t((uint32_t(exponent) << 10) + (mantissa >> 13) + ((mantissa >> 12) & 1));
}

// An EXR header attribute: name and type as NUL-terminated strings, then the value's size in 4
// little-endian bytes, then the value.
void PutAttribute(std::vector<uint8_t>* out, const std::string& name, const std::string& type,
                  const std::vector<uint8_t>& value) {
  out->insert(out->end(), name.begin(), name.end());
  out->push_back(0);
  out->insert(out->end(), type.begin(), type.end());
  out->push_back(0);
  PutLe(out, value.size(), 4);
  out->insert(out->end(), value.begin(), value.end());
}

std::vector<uint8_t> Le32s(std::initializer_list<uint32_t> values) {
  std::vector<uint8_t> out;
  for (uint32_t value : values) PutLe(&out, value, 4);
  return out;
}

}  // namespace

std::vector<uint8_t> MakeExr(const Picture& picture) {
  const uint32_t width = uint32_t(picture.width), height = uint32_t(picture.height);
  std::vector<uint8_t> exr = {0x76, 0x2F, 0x31, 0x01, 2, 0, 0, 0};
  std::vector<uint8_t> channels;
  for (char name : {'B', 'G', 'R'}) {  // in name order
    channels.push_back(uint8_t(name));
    channels.push_back(0);
    const std::vector<uint8_t> half = Le32s({1, 0, 1, 1});  // HALF, linear + reserved, sampling
    channels.insert(channels.end(), half.begin(), half.end());
  }
  // A lone zero byte ends the channel list, as the zero byte after the last attribute ends the
  // header.
  channels.push_back(0);
  PutAttribute(&exr, "channels", "chlist", channels);
  PutAttribute(&exr, "compression", "compression", {0});
  // The box is inclusive, so a 4x3 picture spans 0,0 to 3,2.
  const std::vector<uint8_t> window = Le32s({0, 0, width - 1, height - 1});
  PutAttribute(&exr, "dataWindow", "box2i", window);
  PutAttribute(&exr, "displayWindow", "box2i", window);
  PutAttribute(&exr, "lineOrder", "lineOrder", {0});
  PutAttribute(&exr, "pixelAspectRatio", "float", Le32s({0x3F800000}));
  PutAttribute(&exr, "screenWindowCenter", "v2f", Le32s({0, 0}));
  PutAttribute(&exr, "screenWindowWidth", "float", Le32s({0x3F800000}));
  exr.push_back(0);
  // Each scan line holds its y and its byte count, 4 bytes each, then width halves per channel:
  // width 4 gives 8 + 24 = 32 bytes.
  const size_t lineBytes = 8 + size_t(width) * 3 * 2;
  // The offset table, one 64-bit entry per line, lies between the header and the first line, so
  // line y starts at firstLine + lineBytes * y.
  const size_t firstLine = exr.size() + 8 * size_t(height);
  for (uint32_t y = 0; y < height; ++y) PutLe(&exr, firstLine + lineBytes * y, 8);
  for (uint32_t y = 0; y < height; ++y) {
    PutLe(&exr, y, 4);
    PutLe(&exr, width * 3 * 2, 4);
    for (int channel : {0, 1, 2})  // B, G, R: our bytes' order too
      for (uint32_t x = 0; x < width; ++x)
        PutLe(&exr, HalfOf(picture.pixel(int32_t(x), int32_t(y))[channel] / 255.0f), 2);
  }
  return exr;
}

std::string RunOrFail(const std::vector<std::string>& argv) {
  // Standard output is returned even after a failure has been recorded.
  const CapturedRun run = RunCaptured(argv);
  EXPECT_TRUE(run.started) << run.startError;
  EXPECT_EQ(run.status, 0) << argv[0] << ": " << run.err;
  return run.out;
}

std::vector<Picture> DecodeWithFfmpeg(const std::string& path, int32_t width, int32_t height) {
  const std::string out =
      RunOrFail({"ffmpeg", "-v", "error", "-i", path, "-fps_mode", "passthrough", "-f", "rawvideo",
                 "-pix_fmt", "bgr24", "pipe:1"});
  // ffmpeg writes frames back to back as top-down BGR rows without padding; passthrough keeps
  // every decoded frame without duplicating or dropping any.
  const size_t frameBytes = size_t(width) * 3 * size_t(height);
  EXPECT_EQ(out.size() % frameBytes, 0u) << path;
  std::vector<Picture> frames;
  // A trailing partial frame, already reported above, is left out.
  for (size_t at = 0; at + frameBytes <= out.size(); at += frameBytes) {
    Picture frame = Picture::Blank(width, height);
    UnpackTopDown(reinterpret_cast<const uint8_t*>(out.data()) + at, PackedOrder::kBgr, &frame);
    frames.push_back(std::move(frame));
  }
  return frames;
}
