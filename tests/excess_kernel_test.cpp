// Every row implementation of the channel-excess kernel — each instruction
// set this processor has, the scalar rows and the dispatched entry points —
// against a model of the kernel: all widths up to a few vector blocks, all
// channel orders, unaligned and in-place rows, with the bytes around each row
// checked for stray writes.

#include "frame/excess_kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "frame/excess_kernel_neon.h"
#include "frame/excess_kernel_x86.h"

namespace {

constexpr ChannelTriple kAllTriples[] = {
    {0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0},
};

constexpr int kMaxWidth = 130;  // past two 64-pixel blocks, so every tail length occurs

// Every width up to kMaxWidth, then the widths on both sides of the AVX2 24-bit
// row's switch from split to joined blocks, every tail length of a 32-pixel
// block among them.
std::vector<int> TestedWidths() {
  std::vector<int> widths;
  for (int width = 1; width <= kMaxWidth; ++width) widths.push_back(width);
  for (int width = kExcessShortRowPixels - 2; width <= kExcessShortRowPixels + 33; ++width)
    widths.push_back(width);
  return widths;
}
constexpr size_t kGuardBytes = 80;

// Where a row's source and destination lie: offsets from a fresh allocation,
// or one buffer for both.
struct RowLayout {
  size_t srcOffset;
  size_t dstOffset;
  bool inPlace;
};

constexpr RowLayout kLayouts[] = {
    {0, 0, false},   {1, 2, false}, {7, 0, false}, {0, 13, false},
    {15, 33, false}, {0, 0, true},  {3, 3, true},  {33, 33, true},
};

// Model of one output pixel, written independently of the code under test.
void ModelPixel(const uint8_t* src, uint8_t* dst, int bytesPerPixel, ChannelTriple c) {
  const int other = std::max(src[c.otherA], src[c.otherB]);
  const auto grey = static_cast<uint8_t>(std::max(0, src[c.primary] - other));
  dst[0] = dst[1] = dst[2] = grey;
  if (bytesPerPixel == 4) dst[3] = src[3];
}

std::vector<uint8_t> ModelRow(const uint8_t* src, int width, int bytesPerPixel, ChannelTriple c) {
  std::vector<uint8_t> out(size_t(width) * bytesPerPixel);
  for (int x = 0; x < width; ++x)
    ModelPixel(src + x * bytesPerPixel, out.data() + x * bytesPerPixel, bytesPerPixel, c);
  return out;
}

// A small, fast generator (SplitMix64): the rows' tests draw millions of
// bytes, and under an emulator (the AArch64 stage runs them under qemu) the
// standard engine and distributions cost most of the test's time.
class TestRandom {
 public:
  explicit TestRandom(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  // Fills `size` bytes from `out` on.
  void Fill(uint8_t* out, size_t size) {
    for (size_t i = 0; i < size; i += 8) {
      const uint64_t bits = Next();
      for (size_t k = 0; k < 8 && i + k < size; ++k) out[i + k] = uint8_t(bits >> (8 * k));
    }
  }

 private:
  uint64_t state_;
};

// Random pixels mixed with the ones at the edges of the arithmetic: black,
// white, grey, a pure channel, a channel just at or one above the larger of
// the other two. Every channel order is tested, so the channel such a pixel
// is built around is chosen at random. One draw gives a pixel's bytes (the
// low four bytes) and its choices (the high ones).
std::vector<uint8_t> MakePixels(int width, int bytesPerPixel, TestRandom& random) {
  std::vector<uint8_t> pixels(size_t(width) * bytesPerPixel);
  for (int x = 0; x < width; ++x) {
    uint8_t* p = pixels.data() + x * bytesPerPixel;
    const uint64_t bits = random.Next();
    for (int i = 0; i < bytesPerPixel; ++i) p[i] = uint8_t(bits >> (8 * i));
    const int top = int((bits >> 32) % 3);
    const int other1 = (top + 1) % 3, other2 = (top + 2) % 3;
    switch ((bits >> 40) % 10) {
      case 0:
        p[0] = p[1] = p[2] = 0;
        break;
      case 1:
        p[0] = p[1] = p[2] = 255;
        break;
      case 2:
        p[0] = p[1] = p[2] = p[top];
        break;
      case 3:
        p[top] = 255, p[other1] = p[other2] = 0;
        break;
      case 4:
        p[top] = std::max(p[other1], p[other2]);
        break;
      case 5:
        p[top] = uint8_t(std::min(255, std::max(p[other1], p[other2]) + 1));
        break;
      case 6:
        p[other1] = p[other2];
        break;
      case 7: {
        const uint64_t more = random.Next();
        for (int i = 0; i < 3; ++i) p[i] = (more >> i) & 1 ? 255 : 0;
        break;
      }
      default:
        break;  // random
    }
  }
  return pixels;
}

std::vector<uint8_t> RandomBytes(size_t size, TestRandom& random) {
  std::vector<uint8_t> bytes(size);
  random.Fill(bytes.data(), size);
  return bytes;
}

::testing::AssertionResult SameBytes(const char* what, const uint8_t* actual,
                                     const uint8_t* expected, size_t size, int bytesPerPixel) {
  for (size_t i = 0; i < size; ++i)
    if (actual[i] != expected[i])
      return ::testing::AssertionFailure()
             << what << ": byte " << i << " (pixel " << i / bytesPerPixel << ") is "
             << int(actual[i]) << ", expected " << int(expected[i]);
  return ::testing::AssertionSuccess();
}

// Runs `row` on one row laid out as `layout` and compares the row with the
// model, and the bytes around it (and the source) with what they were.
::testing::AssertionResult CheckRow(ExcessRowFunction row, int bytesPerPixel, int width,
                                    ChannelTriple c, const RowLayout& layout, TestRandom& random) {
  const std::vector<uint8_t> pixels = MakePixels(width, bytesPerPixel, random);
  const std::vector<uint8_t> expected = ModelRow(pixels.data(), width, bytesPerPixel, c);
  const size_t rowBytes = pixels.size();

  // The destination sits between guard bytes; the source, unless in place,
  // ends exactly where its allocation ends, so a read past the row is caught
  // under AddressSanitizer.
  const size_t dstOffset = kGuardBytes + layout.dstOffset;
  std::vector<uint8_t> dstBuffer = RandomBytes(dstOffset + rowBytes + kGuardBytes, random);
  std::vector<uint8_t> srcBuffer(layout.srcOffset + rowBytes);
  uint8_t* dst = dstBuffer.data() + dstOffset;
  const uint8_t* src = dst;
  if (layout.inPlace) {
    std::copy(pixels.begin(), pixels.end(), dst);
  } else {
    std::copy(pixels.begin(), pixels.end(), srcBuffer.begin() + ptrdiff_t(layout.srcOffset));
    src = srcBuffer.data() + layout.srcOffset;
  }
  const std::vector<uint8_t> before = dstBuffer;

  row(src, dst, width, c);

  if (auto result = SameBytes("row", dst, expected.data(), rowBytes, bytesPerPixel); !result)
    return result;
  if (!std::equal(dstBuffer.begin(), dstBuffer.begin() + ptrdiff_t(dstOffset), before.begin()))
    return ::testing::AssertionFailure() << "a byte before the row was written";
  if (!std::equal(dstBuffer.begin() + ptrdiff_t(dstOffset + rowBytes), dstBuffer.end(),
                  before.begin() + ptrdiff_t(dstOffset + rowBytes)))
    return ::testing::AssertionFailure() << "a byte after the row was written";
  if (!layout.inPlace) return SameBytes("source", src, pixels.data(), rowBytes, bytesPerPixel);
  return ::testing::AssertionSuccess();
}

// One row implementation: an instruction-set path, or the dispatched entry
// points when `dispatched` is set.
struct RowsUnderTest {
  const char* name;
  ExcessPath path;
  bool dispatched;
};

constexpr RowsUnderTest kRowsUnderTest[] = {
    {"scalar", ExcessPath::kScalar, false}, {"ssse3", ExcessPath::kSsse3, false},
    {"avx2", ExcessPath::kAvx2, false},     {"avx512", ExcessPath::kAvx512, false},
    {"neon", ExcessPath::kNeon, false},     {"dispatched", ExcessPath::kScalar, true},
};

// Names the rows in test listings.
void PrintTo(const RowsUnderTest& rows, std::ostream* out) { *out << rows.name; }

// Whether this processor runs the rows under test.
bool HasRows(const RowsUnderTest& under) {
  return under.dispatched || ExcessRowsFor(under.path) != nullptr;
}

// The row function under test for channels `c`: the dispatched entry points,
// or the instance the path made for the primary channel of `c`.
ExcessRowFunction RowUnderTest(const RowsUnderTest& under, int bytesPerPixel, ChannelTriple c) {
  if (under.dispatched) return bytesPerPixel == 3 ? ExcessRow24 : ExcessRow32;
  const ExcessRowPair& rows = ExcessRowsFor(under.path)->For(c);
  return bytesPerPixel == 3 ? rows.row24 : rows.row32;
}

using RowParam = std::tuple<RowsUnderTest, int>;

class ExcessRowTest : public ::testing::TestWithParam<RowParam> {};

TEST_P(ExcessRowTest, MatchesModelForEveryWidthChannelOrderAndLayout) {
  const RowsUnderTest& under = std::get<0>(GetParam());
  const int bytesPerPixel = std::get<1>(GetParam());
  if (!HasRows(under)) GTEST_SKIP() << "this processor has no " << under.name << " rows";
  if (!under.dispatched) {
    ASSERT_EQ(ExcessRowsFor(under.path)->path, under.path);
  }

  TestRandom random(20240611u + unsigned(bytesPerPixel));
  for (const ChannelTriple& c : kAllTriples)
    for (int width : TestedWidths())
      for (const RowLayout& layout : kLayouts)
        ASSERT_TRUE(CheckRow(RowUnderTest(under, bytesPerPixel, c), bytesPerPixel, width, c, layout,
                             random))
            << "channels " << c.primary << c.otherA << c.otherB << ", width " << width
            << ", src offset " << layout.srcOffset << ", dst offset " << layout.dstOffset
            << (layout.inPlace ? ", in place" : "");
}

// Width 0 and negative widths touch nothing.
TEST_P(ExcessRowTest, EmptyRowTouchesNothing) {
  const RowsUnderTest& under = std::get<0>(GetParam());
  const int bytesPerPixel = std::get<1>(GetParam());
  if (!HasRows(under)) GTEST_SKIP() << "this processor has no " << under.name << " rows";
  TestRandom random(7);
  const std::vector<uint8_t> src = RandomBytes(64, random);
  std::vector<uint8_t> dst = RandomBytes(64, random);
  const std::vector<uint8_t> before = dst;
  for (const ChannelTriple& c : kAllTriples)
    for (int width : {0, -1, -16})
      RowUnderTest(under, bytesPerPixel, c)(src.data(), dst.data(), width, c);
  EXPECT_EQ(dst, before);
}

std::string RowParamName(const ::testing::TestParamInfo<RowParam>& info) {
  return std::string(std::get<0>(info.param).name) + "_" +
         std::to_string(8 * std::get<1>(info.param)) + "bit";
}

INSTANTIATE_TEST_SUITE_P(AllRows, ExcessRowTest,
                         ::testing::Combine(::testing::ValuesIn(kRowsUnderTest),
                                            ::testing::Values(3, 4)),
                         RowParamName);

// --- Choosing the rows. ---

CpuFeatures Features(bool ssse3, bool avx2, bool avx512bw, bool avx512vbmi, bool neon = false) {
  CpuFeatures f;
  f.ssse3 = ssse3;
  f.avx2 = avx2;
  f.avx512bw = avx512bw;
  f.avx512vbmi = avx512vbmi;
  f.neon = neon;
  return f;
}

// The path an x86 build and an AArch64 build choose for the same features;
// each ignores the other's.
TEST(ExcessDispatchTest, ChoosesTheWidestPathAllItsPrerequisitesAllow) {
  struct Case {
    CpuFeatures features;
    ExcessPath x86Path;
    ExcessPath armPath;
  };
  const Case cases[] = {
      {Features(false, false, false, false), ExcessPath::kScalar, ExcessPath::kScalar},
      // no SSSE3: nothing wider
      {Features(false, true, true, true), ExcessPath::kScalar, ExcessPath::kScalar},
      {Features(true, false, false, false), ExcessPath::kSsse3, ExcessPath::kScalar},
      {Features(true, false, true, true), ExcessPath::kSsse3, ExcessPath::kScalar},
      {Features(true, true, false, false), ExcessPath::kAvx2, ExcessPath::kScalar},
      {Features(true, true, true, false), ExcessPath::kAvx2, ExcessPath::kScalar},
      {Features(true, true, false, true), ExcessPath::kAvx2, ExcessPath::kScalar},
      {Features(true, true, true, true), ExcessPath::kAvx512, ExcessPath::kScalar},
      {Features(false, false, false, false, true), ExcessPath::kScalar, ExcessPath::kNeon},
      {Features(true, true, true, true, true), ExcessPath::kAvx512, ExcessPath::kNeon},
  };
  for (const Case& c : cases) {
    const ExcessPath expected = SUND_EXCESS_X86    ? c.x86Path
                                : SUND_EXCESS_NEON ? c.armPath
                                                   : ExcessPath::kScalar;
    EXPECT_EQ(ChooseExcessPath(c.features), expected)
        << "ssse3 " << c.features.ssse3 << " avx2 " << c.features.avx2 << " avx512bw "
        << c.features.avx512bw << " avx512vbmi " << c.features.avx512vbmi << " neon "
        << c.features.neon;
  }
}

// The paths a processor whose widest path is `widest` runs.
bool Runs(ExcessPath widest, ExcessPath path) {
  const ExcessPath x86Paths[] = {ExcessPath::kSsse3, ExcessPath::kAvx2, ExcessPath::kAvx512};
  if (path == ExcessPath::kScalar || path == widest) return true;
  const bool x86Widest = std::count(std::begin(x86Paths), std::end(x86Paths), widest) > 0;
  const bool x86Path = std::count(std::begin(x86Paths), std::end(x86Paths), path) > 0;
  return x86Widest && x86Path && int(path) < int(widest);
}

TEST(ExcessDispatchTest, RunsTheWidestRowsOfThisProcessorAndOffersAllItsOthers) {
  const ExcessPath widest = ChooseExcessPath(DetectCpuFeatures());
  if (SUND_EXCESS_NEON) {
    EXPECT_EQ(widest, ExcessPath::kNeon);
  }
  EXPECT_EQ(ActiveExcessRows().path, widest);
  for (int p = 0; p < int(ExcessPath::kCount); ++p) {
    const ExcessRows* rows = ExcessRowsFor(ExcessPath(p));
    EXPECT_EQ(rows != nullptr, Runs(widest, ExcessPath(p))) << "path " << p;
    if (rows != nullptr) {
      EXPECT_EQ(rows->path, ExcessPath(p));
    }
  }
  const ExcessRows* scalar = ExcessRowsFor(ExcessPath::kScalar);
  ASSERT_NE(scalar, nullptr);
  for (const ExcessRowPair& rows : scalar->byPrimary) {
    EXPECT_EQ(rows.row24, &ExcessRow24_C);
    EXPECT_EQ(rows.row32, &ExcessRow32_C);
  }
}

}  // namespace
