// Our BMP reader: the layouts it takes, and a clear refusal for everything
// else, never a read outside the file.
#include "tools/media/bmp_reader.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/picture_files.h"
#include "tests/support/vfhost_test_support.h"

namespace {

// Runs DecodeBmp and, on a refusal, records a non-fatal failure carrying the reader's own error
// text. The picture is still returned, so the caller's ASSERT_EQ on its size is what stops the
// test.
Picture Decode(const std::vector<uint8_t>& file) {
  Picture picture;
  std::string error;
  EXPECT_TRUE(DecodeBmp(file.data(), file.size(), &picture, &error)) << error;
  return picture;
}

// Expects DecodeBmp to refuse the file and returns its error text, which the caller matches
// against an expected reason. If the file decodes instead, the failure is recorded here and
// whatever text is in error comes back.
std::string Refusal(const std::vector<uint8_t>& file) {
  Picture picture;
  std::string error;
  EXPECT_FALSE(DecodeBmp(file.data(), file.size(), &picture, &error));
  return error;
}

// Pixel bytes as MakeBmp writes them: byte i of the pixel data is i * 7 + 3.
uint8_t FileByte(int64_t i) { return uint8_t(i * 7 + 3); }

TEST(BmpReader, BottomUpRowsPutTheFileFirstRowAtTheBottom) {
  BmpSpec spec;
  spec.width = 3;  // 9 bytes a row, 3 of padding
  spec.height = 2;
  const Picture picture = Decode(MakeBmp(spec));
  ASSERT_EQ(picture.width, 3);
  ASSERT_EQ(picture.height, 2);
  EXPECT_EQ(picture.bitsPerPixel, 24);
  // Each file row holds 9 pixel bytes padded to 12, so the second file row starts at byte 12. For
  // example, pixel (2, 0) channel 1 is file byte 12 + 7 = 19, whose value is 19 * 7 + 3 = 136.
  for (int32_t x = 0; x < 3; ++x)
    for (int32_t c = 0; c < 3; ++c) {
      EXPECT_EQ(picture.pixel(x, 1)[c], FileByte(x * 3 + c));       // first file row: bottom
      EXPECT_EQ(picture.pixel(x, 0)[c], FileByte(12 + x * 3 + c));  // second: top
    }
}

TEST(BmpReader, TopDownRowsPutTheFileFirstRowAtTheTop) {
  BmpSpec spec;
  spec.width = 3;
  // A negative height marks top-down rows; the picture reports the magnitude 2.
  spec.height = -2;
  const Picture picture = Decode(MakeBmp(spec));
  ASSERT_EQ(picture.height, 2);
  for (int32_t x = 0; x < 3; ++x)
    for (int32_t c = 0; c < 3; ++c) {
      EXPECT_EQ(picture.pixel(x, 0)[c], FileByte(x * 3 + c));
      EXPECT_EQ(picture.pixel(x, 1)[c], FileByte(12 + x * 3 + c));
    }
}

// One 32-bit layout and the file byte the reader must take each of blue, green and red from.
struct ChannelCase {
  const char* name;
  BmpSpec spec;
  int blue, green, red;  // byte of each channel within a 4-byte file pixel
};

// Gives gtest the case's name to print instead of a dump of its bytes.
void PrintTo(const ChannelCase& c, std::ostream* os) { *os << c.name; }

class BmpReader32 : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(BmpReader32, TakesTheChannelsFromTheRightBytes) {
  const ChannelCase& param = GetParam();
  const Picture picture = Decode(MakeBmp(param.spec));
  ASSERT_EQ(picture.width, 2);
  EXPECT_EQ(picture.bitsPerPixel, 24);  // the fourth byte is dropped
  for (int32_t x = 0; x < 2; ++x) {
    const uint8_t* pixel = picture.pixel(x, 0);
    // Pixel x starts at file byte x * 4, and the picture keeps blue, green and red in channels 0,
    // 1 and 2. For V5Header, pixel 1's blue is FileByte(4 + 1) = FileByte(5).
    EXPECT_EQ(pixel[0], FileByte(x * 4 + param.blue));
    EXPECT_EQ(pixel[1], FileByte(x * 4 + param.green));
    EXPECT_EQ(pixel[2], FileByte(x * 4 + param.red));
  }
}

// A 2 x 1 picture at 32 bits: its one row is 8 bytes, so no padding is involved.
BmpSpec Spec32(uint32_t compression, uint32_t headerBytes, std::vector<uint32_t> masks) {
  BmpSpec spec;
  spec.width = 2;
  spec.height = 1;
  spec.bitCount = 32;
  spec.compression = compression;
  spec.headerBytes = headerBytes;
  spec.masks = std::move(masks);
  return spec;
}

// Masks are listed red, green, blue, then alpha, and each selects one byte of a little-endian
// pixel: 0xFF is byte 0 and 0xFF0000 is byte 2. So in BitfieldsRgbaOrder, red's 0xFF puts red at
// byte 0 and blue's 0xFF0000 puts blue at byte 2.
INSTANTIATE_TEST_SUITE_P(
    Layouts, BmpReader32,
    ::testing::Values(
        ChannelCase{"Plain", Spec32(0, 40, {}), 0, 1, 2},
        ChannelCase{"BitfieldsAfterHeader", Spec32(3, 40, {0xFF0000, 0xFF00, 0xFF}), 0, 1, 2},
        ChannelCase{"BitfieldsRgbaOrder", Spec32(3, 40, {0xFF, 0xFF00, 0xFF0000}), 2, 1, 0},
        ChannelCase{"AlphaBitfields", Spec32(6, 40, {0xFF00, 0xFF0000, 0xFF000000, 0xFF}), 3, 2, 1},
        ChannelCase{"V4Header", Spec32(3, 108, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}), 0, 1, 2},
        ChannelCase{"V5Header", Spec32(3, 124, {0xFF000000, 0xFF0000, 0xFF00, 0xFF}), 1, 2, 3}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(BmpReader, ReadsTheOldCoreHeader) {
  BmpSpec spec;
  spec.headerBytes = 12;
  spec.width = 2;
  spec.height = 2;
  const Picture picture = Decode(MakeBmp(spec));
  ASSERT_EQ(picture.width, 2);
  ASSERT_EQ(picture.height, 2);
  // Rows are bottom-up, so y = 1 is the first file row. Pixel x = 1, channel 2 is therefore byte 3
  // + 2 = 5 of it; the 6-byte row is padded to 8.
  EXPECT_EQ(picture.pixel(1, 1)[2], FileByte(5));
}

// At 37 pixels wide, a 24-bit row is 111 bytes, padded to 112, so the round trip exercises both
// writing and skipping padding.
TEST(BmpReader, ReadsWhatWeWrite) {
  const Picture source = MakeTestPicture(37, 11);  // rows need padding
  EXPECT_TRUE(SamePixels(source, Decode(EncodeBmp(source))));
}

// reason only has to appear somewhere in the error text, not match it whole.
struct RefusalCase {
  const char* name;
  std::vector<uint8_t> file;
  const char* reason;
};

// Builds a default spec with one change applied. The change is a captureless lambda, which
// converts to this plain function pointer.
BmpSpec With(void (*change)(BmpSpec*)) {
  BmpSpec spec;
  change(&spec);
  return spec;
}

// Keeps only the first size bytes of a copy of the file.
std::vector<uint8_t> Cut(std::vector<uint8_t> file, size_t size) {
  file.resize(size);
  return file;
}

std::vector<RefusalCase> RefusalCases() {
  // The default spec is 4 x 3 at 24 bits: 12-byte rows, no padding, 36 pixel bytes, as
  // PixelsOneByteShort counts.
  const std::vector<uint8_t> good = MakeBmp(BmpSpec{});
  return {
      {"Empty", {}, "not a BMP file"},
      {"OtherSignature",
       {'P', 'K', 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0, 0, 0},
       "not a BMP file"},
      {"EndsInFileHeader", Cut(good, 10), "truncated BMP: the file ends inside its headers"},
      {"EndsInInfoHeader", Cut(good, 30), "truncated BMP: the file ends inside its headers"},
      {"UnknownHeaderSize", MakeBmp(With([](BmpSpec* s) { s->headerBytes = 64; })),
       "unsupported BMP header of 64 bytes"},
      {"TwoPlanes", MakeBmp(With([](BmpSpec* s) { s->planes = 2; })), "2 colour planes"},
      {"EightBit", MakeBmp(With([](BmpSpec* s) { s->bitCount = 8; })), "unsupported bit depth 8"},
      {"SixteenBit", MakeBmp(With([](BmpSpec* s) { s->bitCount = 16; })),
       "unsupported bit depth 16"},
      {"OneBit", MakeBmp(With([](BmpSpec* s) { s->bitCount = 1; })), "unsupported bit depth 1"},
      {"ZeroBits", MakeBmp(With([](BmpSpec* s) { s->bitCount = 0; })), "unsupported bit depth 0"},
      {"Rle8", MakeBmp(With([](BmpSpec* s) { s->compression = 1; })),
       "unsupported BMP compression RLE8"},
      {"EmbeddedJpeg", MakeBmp(With([](BmpSpec* s) { s->compression = 4; })),
       "unsupported BMP compression embedded JPEG"},
      {"BitfieldsAt24Bits", MakeBmp(With([](BmpSpec* s) {
         // Bitfields are only taken with 32-bit pixels.
         s->compression = 3;
         s->masks = {0xFF0000, 0xFF00, 0xFF};
       })),
       "unsupported BMP compression BI_BITFIELDS at 24 bits"},
      {"MasksNotWholeBytes", MakeBmp(With([](BmpSpec* s) {
         s->bitCount = 32;
         s->compression = 3;
         // These masks cover 5-bit fields, not whole bytes.
         s->masks = {0x7C00, 0x3E0, 0x1F};
       })),
       "unsupported BMP colour masks"},
      {"TwoChannelsOneByte", MakeBmp(With([](BmpSpec* s) {
         s->bitCount = 32;
         s->compression = 3;
         // Red and green both select byte 0.
         s->masks = {0xFF, 0xFF, 0xFF0000};
       })),
       "unsupported BMP colour masks"},
      {"MasksCutOff",
       Cut(MakeBmp(With([](BmpSpec* s) {
             s->bitCount = 32;
             s->compression = 3;
             s->masks = {0xFF0000, 0xFF00, 0xFF};
             // The 14-byte file header and 40-byte info header end at byte 54, and three 4-byte
             // masks would end at byte 66. Cutting at 60 ends inside them.
             s->pixelBytes = 0;
           })),
           60),
       "truncated BMP: the file ends inside its colour masks"},
      {"WidthZero", MakeBmp(With([](BmpSpec* s) { s->width = 0; })), "invalid BMP width 0"},
      {"WidthNegative", MakeBmp(With([](BmpSpec* s) { s->width = -4; })), "invalid BMP width -4"},
      {"HeightZero", MakeBmp(With([](BmpSpec* s) { s->height = 0; })), "invalid BMP height 0"},
      {"HeightWithoutPositiveCounterpart", MakeBmp(With([](BmpSpec* s) {
         // INT32_MIN has no positive int32 counterpart, so its magnitude cannot be taken as a
         // top-down height. With only 16 pixel bytes present, the refusal must come from the
         // header value, not from the file running short.
         s->height = INT32_MIN;
         s->pixelBytes = 16;
       })),
       "invalid BMP height -2147483648"},
      {"RowTooLong", MakeBmp(With([](BmpSpec* s) {
         // A row of 2147483647 pixels at 3 bytes each is 6442450941 bytes.
         s->width = 0x7FFFFFFF;
         s->height = 1;
         s->pixelBytes = 16;
       })),
       "BMP too large: 2147483647 x 1 pixels"},
      {"ImageTooLarge", MakeBmp(With([](BmpSpec* s) {
         // 65536 x 65536 is 2^32 pixels, 12884901888 bytes at 24 bits, although one row alone is
         // only 196608 bytes.
         s->width = 0x10000;
         s->height = -0x10000;
         s->pixelBytes = 16;
       })),
       "BMP too large: 65536 x 65536 pixels"},
      {"OffsetInsideHeaders", MakeBmp(With([](BmpSpec* s) { s->pixelOffset = 20; })),
       "pixel data offset 20 lies inside the headers"},
      {"OffsetPastTheEnd",
       Cut(MakeBmp(With([](BmpSpec* s) {
             // The header claims pixels at byte 4000, but the file is cut to 100 bytes.
             s->pixelOffset = 4000;
             s->pixelBytes = 0;
           })),
           100),
       "pixel data offset 4000 lies past the end of the file"},
      {"PixelsOneByteShort", Cut(good, good.size() - 1),
       "truncated BMP: 4 x 3 pixels need 36 bytes, the file holds 35"},
  };
}

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class BmpRefusal : public ::testing::TestWithParam<RefusalCase> {};

// Refusal runs a second time only to print the full reason when the expected text is missing.
TEST_P(BmpRefusal, SaysWhy) {
  EXPECT_NE(Refusal(GetParam().file).find(GetParam().reason), std::string::npos)
      << "reason: " << Refusal(GetParam().file);
}

// RefusalCases() is built once, when the suite is instantiated; each case is named after its name
// field.
INSTANTIATE_TEST_SUITE_P(BrokenFiles, BmpRefusal, ::testing::ValuesIn(RefusalCases()),
                         [](const auto& c) { return std::string(c.param.name); });

// The fuzzer's seeds must keep covering both outcomes.
TEST(BmpReader, SeedCorpusHoldsGoodAndBrokenFiles) {
  // The corpus file names decide the expected outcome: a name starting with palette, rle or
  // truncated must be refused, and any other must decode.
  int decoded = 0, refused = 0;
  for (const auto& entry : std::filesystem::directory_iterator(BMP_CORPUS_DIR)) {
    const std::string name = entry.path().filename().string();
    const std::vector<uint8_t> file = ReadBytes(entry.path().string());
    // rfind(prefix, 0) == 0 is a starts-with test.
    const bool broken = name.rfind("palette", 0) == 0 || name.rfind("rle", 0) == 0 ||
                        name.rfind("truncated", 0) == 0;
    Picture picture;
    std::string error;
    EXPECT_EQ(DecodeBmp(file.data(), file.size(), &picture, &error), !broken) << name << error;
    (broken ? refused : decoded)++;
  }
  // Both counts must stay above a floor, so the seeds keep covering good files and broken ones.
  EXPECT_GE(decoded, 5);
  EXPECT_GE(refused, 3);
}

}  // namespace
