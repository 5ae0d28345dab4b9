// The key callback on its own: parameter blocks and the parameters in force
// between two keys.
#include "keys/key_proc.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/test_support.h"

namespace {

struct TwoKeys {
  KeyParams firstParams, secondParams;
  KeyRecord first, second;
  TwoKeys(int32_t p0, KeyParams k0, int32_t p1, KeyParams k1)
      : firstParams(k0), secondParams(k1), first{p0, &firstParams}, second{p1, &secondParams} {}

  // KeyProc's result and the record it wrote (pre-filled with -7s).
  std::pair<int32_t, KeyParams> At(int32_t position, uint32_t op = VFK_INTERPOLATE) {
    KeyParams out{-7, -7};
    KeyParams* target = &out;
    int32_t result = KeyProc(op, position, &target, &first, &second);
    return {result, out};
  }
  std::vector<int32_t> Levels(int32_t from, int32_t to) {
    std::vector<int32_t> levels;
    for (int32_t p = from; p <= to; ++p) levels.push_back(At(p).second.level);
    return levels;
  }
};

TEST(KeyProcInterpolate, LevelsBetweenKeys) {
  const struct {
    int32_t p0, level0, p1, level1, from, to;
    std::vector<int32_t> levels;
  } cases[] = {
      {0, 10, 9, 70, 0, 9, {10, 17, 23, 30, 37, 43, 50, 57, 63, 70}},
      {0, 70, 4, 10, 0, 4, {70, 56, 41, 26, 10}},
      // 7/10 is not exact in double; dividing first gives a product just
      // below 31.5, so position 7 gives 31, not 32.
      {0, 0, 10, 45, 1, 9, {5, 9, 14, 18, 23, 27, 31, 36, 41}},
      // A product of -15 gives -14.5 and a step of -14 (truncation, not
      // rounding, below zero).
      {0, 100, 2, 70, 1, 1, {86}},
      // A product of -0.8 gives -0.3 and a step of 0.
      {0, 0, 10, -1, 8, 8, {0}},
      // Levels at the ends of int32: their difference wraps to -1.
      {-5, INT32_MIN, 5, INT32_MAX, 0, 0, {INT32_MIN}},
      // Keys at the ends of int32: the span (2^32 - 1) and the distance
      // from the first key (2^31) are unsigned, so position 0 is half-way.
      {INT32_MIN, 0, INT32_MAX, 100, 0, 0, {50}},
      {INT32_MIN, 0, INT32_MAX, 100, -1, -1, {50}},
      {INT32_MIN, 100, INT32_MAX, 0, 0, 0, {51}},
      {100, 0, 300, 1000, 150, 150, {250}},
  };
  for (const auto& c : cases) {
    TwoKeys keys(c.p0, {0, c.level0}, c.p1, {0, c.level1});
    EXPECT_EQ(keys.Levels(c.from, c.to), c.levels)
        << "keys " << c.p0 << ":" << c.level0 << " and " << c.p1 << ":" << c.level1;
  }
}

TEST(KeyProcInterpolate, StepsTakeFirstKeyThenSecondThenRefuse) {
  // Position on both keys: the first one's values win.
  TwoKeys same(4, {1, 11}, 4, {2, 22});
  EXPECT_EQ(same.At(4).first, 1);
  EXPECT_EQ(same.At(4).second.mode, 1);
  EXPECT_EQ(same.At(4).second.level, 11);
  // Keys at one position, position elsewhere: 0 and nothing written.
  EXPECT_EQ(same.At(5).first, 0);
  EXPECT_EQ(same.At(5).second.mode, -7);
  EXPECT_EQ(same.At(5).second.level, -7);

  // The mode is never interpolated: the first key's between the keys, the
  // second's exactly on it.
  TwoKeys modes(0, {3, 10}, 9, {5, 70});
  for (int32_t p = 0; p < 9; ++p) EXPECT_EQ(modes.At(p).second.mode, 3) << p;
  EXPECT_EQ(modes.At(9).first, 1);
  EXPECT_EQ(modes.At(9).second.mode, 5);
  EXPECT_EQ(modes.At(9).second.level, 70);
}

TEST(KeyProcInterpolate, StepIsDividedFirstInDoublePrecision) {
  // Multiplying first would give exactly 31.5 and so 32.
  EXPECT_EQ(InterpolatedLevelStep(7, 10, 45), 31);
  EXPECT_EQ(InterpolatedLevelStep(1, 2, -30), -14);
  EXPECT_EQ(InterpolatedLevelStep(8, 10, -1), 0);
  EXPECT_EQ(InterpolatedLevelStep(1, 3, 3), 1);
  // Out of int32's range the x86 conversion gives 0x80000000.
  EXPECT_EQ(InterpolatedLevelStep(0xFFFFFFFFu, 1, 2), INT32_MIN);
}

TEST(KeyProcOps, OnlyTheLowSixteenBitsSelect) {
  TwoKeys keys(0, {4, 10}, 9, {5, 70});
  const struct {
    uint32_t op;
    int32_t result;
    KeyParams written;
  } cases[] = {
      {0x10003, 1, {4, 10}},    // copy of first
      {0xABC0003, 1, {4, 10}},  // copy of first
      {0x10000, 1, {4, 43}},    // interpolation at 5
      {4, 1, {-7, -7}},         // unknown: nothing
      {7, 1, {-7, -7}},
      {0xFFFF, 1, {-7, -7}},
      // Unknown codes whose low byte names an operation: bits 8 to 15 count.
      {0x0100, 1, {-7, -7}},  // low byte 0, interpolation
      {0x0103, 1, {-7, -7}},  // low byte 3, copy
      {0xFF03, 1, {-7, -7}},
      {0x1FF00, 1, {-7, -7}},
  };
  for (auto c : cases) {
    auto [result, out] = keys.At(5, c.op);
    EXPECT_EQ(result, c.result) << std::hex << c.op;
    EXPECT_EQ(out.mode, c.written.mode) << std::hex << c.op;
    EXPECT_EQ(out.level, c.written.level) << std::hex << c.op;
  }
}

TEST(KeyProcOps, AllocGivesZeroFilledBlocksThatFreeReleases) {
  KeyParams* params = nullptr;
  ASSERT_EQ(KeyProc(VFK_ALLOC, 0, &params, nullptr, nullptr), 1);
  ASSERT_NE(params, nullptr);
  EXPECT_EQ(params->mode, 0);
  EXPECT_EQ(params->level, 0);
  KeyParams* copyTarget = params;
  KeyRecord source{3, nullptr};
  KeyParams values{6, 66};
  source.params = &values;
  EXPECT_EQ(KeyProc(VFK_COPY, 0, &copyTarget, &source, nullptr), 1);
  EXPECT_EQ(params->mode, 6);
  EXPECT_EQ(params->level, 66);
#ifdef SUND_HAVE_PLATFORM_HOOKS
  const size_t live = PlatformLiveBlockCount();
  EXPECT_EQ(PlatformLockCount(GlobalHandle(params)), 1) << "kept locked";
#endif
  KeyParams* const allocated = params;
  EXPECT_EQ(KeyProc(VFK_FREE, 0, &params, nullptr, nullptr), 1);
  EXPECT_EQ(params, allocated) << "the pointer itself is left as it was";
#ifdef SUND_HAVE_PLATFORM_HOOKS
  EXPECT_EQ(PlatformLiveBlockCount(), live - 1);
#endif
  KeyParams* none = nullptr;
  EXPECT_EQ(KeyProc(VFK_FREE, 0, &none, nullptr, nullptr), 1);
}

#ifdef SUND_HAVE_PLATFORM_HOOKS
TEST(KeyProcOps, AllocWithoutMemoryGivesNull) {
  KeyParams stale{};
  KeyParams* params = &stale;
  PlatformFailAllocationAfter(0);
  EXPECT_EQ(KeyProc(VFK_ALLOC, 0, &params, nullptr, nullptr), 0);
  EXPECT_EQ(params, nullptr);
}
#endif

}  // namespace
