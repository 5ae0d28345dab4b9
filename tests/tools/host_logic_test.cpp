// The host's own logic: decimal numbers, --key values, holding the keys' parameters outside
// them, the parameter table, the progress line and the memory a run may
// count on.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/vfhost_test_support.h"
#include "tools/common/decimal.h"
#include "tools/common/memory_budget.h"
#include "tools/common/progress.h"
#include "tools/media/media_limits.h"
#include "tools/module/plugin_module.h"
#include "tools/session/key_args.h"

namespace {

// Every number on the command line reads the same way: decimal, signed or
// not, leading zeros meaning nothing, within the range the caller gives.
TEST(Decimal, ReadsWholeDecimalNumbersWithinTheirRange) {
  // A sign and leading zeros are allowed, even "-0" within [0, 10]. The int64 ends are exact and
  // one past either is kOutOfRange; so is a 23-digit number, which is a decimal too big rather
  // than not a decimal. Spaces, hex, fractions and exponents are kNotDecimal.
  const struct {
    const char* text;
    int64_t minimum, maximum;
    DecimalParse parsed;
    int64_t value;
  } cases[] = {
      {"0", 0, 10, DecimalParse::kOk, 0},
      {"010", 0, 10, DecimalParse::kOk, 10},
      {"+07", -10, 10, DecimalParse::kOk, 7},
      {"-03", -10, 10, DecimalParse::kOk, -3},
      {"-0", 0, 10, DecimalParse::kOk, 0},
      {"0000000000000000000000000001", 0, 10, DecimalParse::kOk, 1},
      {"11", 0, 10, DecimalParse::kOutOfRange, 0},
      {"-1", 0, 10, DecimalParse::kOutOfRange, 0},
      {"9223372036854775807", INT64_MIN, INT64_MAX, DecimalParse::kOk, INT64_MAX},
      {"-9223372036854775808", INT64_MIN, INT64_MAX, DecimalParse::kOk, INT64_MIN},
      {"9223372036854775808", INT64_MIN, INT64_MAX, DecimalParse::kOutOfRange, 0},
      {"-9223372036854775809", INT64_MIN, INT64_MAX, DecimalParse::kOutOfRange, 0},
      {"99999999999999999999999", INT64_MIN, INT64_MAX, DecimalParse::kOutOfRange, 0},
      {"", 0, 10, DecimalParse::kNotDecimal, 0},
      {"-", 0, 10, DecimalParse::kNotDecimal, 0},
      {"+-1", -10, 10, DecimalParse::kNotDecimal, 0},
      {" 1", 0, 10, DecimalParse::kNotDecimal, 0},
      {"1 ", 0, 10, DecimalParse::kNotDecimal, 0},
      {"0x10", 0, 100, DecimalParse::kNotDecimal, 0},
      {"1.5", 0, 10, DecimalParse::kNotDecimal, 0},
      {"1e3", 0, 10000, DecimalParse::kNotDecimal, 0},
  };
  for (const auto& c : cases) {
    // Starting from -42 shows the value is written only on kOk and left untouched by every
    // refusal.
    int64_t value = -42;
    EXPECT_EQ(ParseDecimal(c.text, c.minimum, c.maximum, &value), c.parsed) << c.text;
    EXPECT_EQ(value, c.parsed == DecimalParse::kOk ? c.value : -42) << c.text;
  }
  std::string sign, digits;
  // SplitDecimal keeps the sign and drops leading zeros, but one digit always remains: "-000"
  // gives "-" and "0", "+0120" gives "+" and "120". A non-digit makes it fail.
  ASSERT_TRUE(SplitDecimal("-000", &sign, &digits));
  EXPECT_EQ(sign + "|" + digits, "-|0");
  ASSERT_TRUE(SplitDecimal("+0120", &sign, &digits));
  EXPECT_EQ(sign + "|" + digits, "+|120");
  EXPECT_FALSE(SplitDecimal("12a", &sign, &digits));
}

// One well-formed key and the fields it should parse to; mode and level are checked only when
// hasParams is set.
struct GoodKey {
  const char* text;
  int32_t position;
  bool hasParams;
  int32_t mode, level;
};

// A key is POS:MODE:LEVEL, or a POS alone that leaves params empty; each part may carry a sign and
// reach the int32 limits.
TEST(KeyArgs, ParsesFullKeysAndPositionsAlone) {
  const GoodKey cases[] = {
      {"0:0:10", 0, true, 0, 10},
      {"250:1:-70", 250, true, 1, -70},
      {"-5:+3:0", -5, true, 3, 0},
      {"2147483647:-2147483648:2147483647", INT32_MAX, true, INT32_MIN, INT32_MAX},
      {"17", 17, false, 0, 0},
  };
  for (const GoodKey& c : cases) {
    KeySpec key{};
    std::string error;
    ASSERT_TRUE(ParseKeySpec(c.text, &key, &error)) << c.text << ": " << error;
    EXPECT_EQ(key.position, c.position) << c.text;
    ASSERT_EQ(key.params.has_value(), c.hasParams) << c.text;
    if (c.hasParams) {
      EXPECT_EQ(key.params->mode, c.mode) << c.text;
      EXPECT_EQ(key.params->level, c.level) << c.text;
    }
  }
}

// Every error begins with bad --key and the quoted text. The reason is matched as a substring, so
// the last case checks only that the range is named.
TEST(KeyArgs, RefusesBadSyntaxAndValuesOutsideInt32) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "position \"\" is not an integer"},
      {"0:0", "expected POS:MODE:LEVEL or POS"},
      {"0:0:1:2", "expected POS:MODE:LEVEL or POS"},
      {"a:0:1", "position \"a\" is not an integer"},
      {"0:x:1", "mode \"x\" is not an integer"},
      {"0:0:", "level \"\" is not an integer"},
      {"0:0:1.5", "level \"1.5\" is not an integer"},
      {"0:+-1:1", "mode \"+-1\" is not an integer"},
      {"0: 1:1", "mode \" 1\" is not an integer"},
      {"2147483648", "position \"2147483648\" is outside the 32-bit integer range"},
      {"0:-2147483649:0", "mode \"-2147483649\" is outside the 32-bit integer range"},
      {"0:0:99999999999999999999999", "is outside the 32-bit integer range"},
  };
  for (const auto& [text, reason] : cases) {
    KeySpec key{};
    std::string error;
    EXPECT_FALSE(ParseKeySpec(text, &key, &error)) << text;
    EXPECT_NE(error.find(reason), std::string::npos) << text << " -> " << error;
    EXPECT_EQ(error.rfind("bad --key \"" + std::string(text) + "\": ", 0), 0u) << error;
  }
}

TEST(KeyArgs, PositionsMustAscend) {
  std::vector<KeySpec> keys;
  std::string error;
  // FormatKeySpecs writes the keys back in their command-line form, space-separated, with a lone
  // position staying alone.
  ASSERT_TRUE(ParseKeySpecs({"0:0:10", "9", "250:0:70"}, &keys, &error)) << error;
  EXPECT_EQ(FormatKeySpecs(keys), "0:0:10 9 250:0:70");
  // Equal positions are refused too: positions must strictly ascend.
  EXPECT_FALSE(ParseKeySpecs({"5:0:1", "5:0:2"}, &keys, &error));
  EXPECT_EQ(error, "bad --key \"5:0:2\": key positions must ascend (5 follows 5)");
  EXPECT_FALSE(ParseKeySpecs({"0", "9", "3"}, &keys, &error));
  EXPECT_EQ(error, "bad --key \"3\": key positions must ascend (3 follows 9)");
  // Of two faults the first on the command line is named.
  EXPECT_FALSE(ParseKeySpecs({"5", "3", "x"}, &keys, &error));
  EXPECT_EQ(error, "bad --key \"3\": key positions must ascend (3 follows 5)");
  EXPECT_FALSE(ParseKeySpecs({"5", "x", "3"}, &keys, &error));
  EXPECT_EQ(error, "bad --key \"x\": position \"x\" is not an integer");
}

// Each test opens its own SundBlue module, and the assertion in SetUp stops the test when it
// cannot be loaded. module_ owns it; the sessions built on *module_ are locals of the test bodies,
// so they end before it.
class HeldKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    module_ = PluginModule::Open(ModulePath("SundBlue"), &error);
    ASSERT_TRUE(module_) << error;
  }
  std::unique_ptr<PluginModule> module_;
};

// Keys at 5 (level 10) and 10 (level 60): the host asks the module only
// about positions between them, so the first key's parameters hold before
// it and the last key's after it.
TEST_F(HeldKeys, FirstKeyHoldsBeforeAndLastKeyAfter) {
  HostSession session(*module_);
  std::string error;
  ASSERT_TRUE(session.SetKeys({{5, KeyParams{0, 10}}, {10, KeyParams{2, 60}}}, &error)) << error;
  // Between the keys the level moves in equal steps, 50 over 5 positions: position 7 is 10 + 2 ×
  // 10 = 30. Outside them it holds at 10 or 60. The mode stays 0 until position 10 takes the
  // second key's 2.
  const int32_t expectedLevels[] = {10, 10, 10, 10, 10, 10, 20, 30, 40, 50, 60, 60, 60};
  for (int32_t position = 0; position < 13; ++position) {
    const int32_t held = session.HeldPosition(position);
    // HeldPosition clamps to the first and last key, 5 and 10; the checks after the loop show
    // INT32_MIN and INT32_MAX clamp the same way.
    EXPECT_EQ(held, position < 5 ? 5 : position > 10 ? 10 : position);
    KeyParams params{-1, -1};
    ASSERT_EQ(session.GetParams(held, &params), VF_OK) << position;
    EXPECT_EQ(params.level, expectedLevels[position]) << position;
    EXPECT_EQ(params.mode, position >= 10 ? 2 : 0) << position;
  }
  EXPECT_EQ(session.HeldPosition(INT32_MIN), 5);
  EXPECT_EQ(session.HeldPosition(INT32_MAX), 10);
}

TEST_F(HeldKeys, OneKeyHoldsEverywhere) {
  HostSession session(*module_);
  std::string error;
  // A key with no parameters still holds everywhere, with the module's defaults.
  ASSERT_TRUE(session.SetKeys({{3, std::nullopt}}, &error)) << error;
  for (int32_t position : {-100, 0, 3, 4, 1000}) {
    KeyParams params{-1, -1};
    ASSERT_EQ(session.GetParams(session.HeldPosition(position), &params), VF_OK);
    EXPECT_EQ(params.mode, 0);
    EXPECT_EQ(params.level, 10);  // the module's first-key default
  }
}

TEST(ParamsTable, RowsLineUpUnderTheHeader) {
  EXPECT_EQ(ParamsTableHeader(), "frame  position  mode  level\n");
  // Each value is right-aligned to the width of its header word plus the two spaces before it:
  // frame 5, position 10, mode 6, level 7. So 12 gets three leading spaces.
  EXPECT_EQ(ParamsTableRow(12, 9, KeyParams{0, 70}), "   12         9     0     70\n");
  EXPECT_EQ(ParamsTableRow(0, -3, KeyParams{-1, -20}), "    0        -3    -1    -20\n");
}

TEST(Progress, ShowsFramesRateAndTimeLeft) {
  // 120 frames in 2.5 s is 48.0 fps, and the 130 left take about 2.7 s, shown as 0:03. At 10 fps
  // the 99990 left take 9999 s, which is 2:46:39. With no rate the time left is -:--. With no
  // total, or a count past it, only frame and rate are shown.
  EXPECT_EQ(FormatProgress(120, 250, 2.5), "frame 120/250  48.0 fps  0:03 left");
  EXPECT_EQ(FormatProgress(10, 100000, 1.0), "frame 10/100000  10.0 fps  2:46:39 left");
  EXPECT_EQ(FormatProgress(0, 250, 0.0), "frame 0/250  0.0 fps  -:-- left");
  EXPECT_EQ(FormatProgress(40, -1, 2.0), "frame 40  20.0 fps");      // total unknown
  EXPECT_EQ(FormatProgress(260, 250, 2.0), "frame 260  130.0 fps");  // estimate passed
  // 250 frames over 5.0 s is 50.0 fps.
  EXPECT_EQ(FormatSummary(250, 5.0), "250 frames in 5.0 s (50.0 fps)");
}

// The least of the three limits wins and is named; an unset one (-1) never
// does.
TEST(MemoryBudget, TheLeastLimitIsTheAllowance) {
  constexpr int64_t kMiB = int64_t(1) << 20;
  // -1 marks a limit as unknown, so it is skipped; 0 is a real limit and wins. With all three
  // unknown, the allowance is INT64_MAX and no limit is named. With 1024, 2048 and 3072 MiB,
  // physical memory is the least.
  const struct {
    int64_t physical, controlGroup, addressSpace;
    int64_t bytes;
    const char* limit;
  } cases[] = {
      {24576 * kMiB, -1, -1, 24576 * kMiB, "physical memory"},
      {24576 * kMiB, 512 * kMiB, -1, 512 * kMiB, "the control group's memory limit"},
      {24576 * kMiB, 512 * kMiB, 300 * kMiB, 300 * kMiB, "the address-space limit (ulimit -v)"},
      {1024 * kMiB, 2048 * kMiB, 3072 * kMiB, 1024 * kMiB, "physical memory"},
      {-1, 0, -1, 0, "the control group's memory limit"},
      {-1, -1, -1, INT64_MAX, ""},
  };
  for (const auto& c : cases) {
    const MemoryAllowance allowance = LeastAllowance(c.physical, c.controlGroup, c.addressSpace);
    EXPECT_EQ(allowance.bytes, c.bytes) << c.limit;
    EXPECT_EQ(allowance.limit, c.limit);
  }
  // This machine's own: some limit is always known (its physical memory).
  const MemoryAllowance here = AvailableMemory();
  EXPECT_GT(here.bytes, 0);
  EXPECT_LT(here.bytes, INT64_MAX);
  EXPECT_FALSE(here.limit.empty());
}

// A control group's room is its limit less its use, page cache aside, and
// a group above it can be tighter; both versions of the interface.
TEST(MemoryBudget, ControlGroupsLimitWhatTheirUseLeaves) {
  constexpr int64_t kMiB = int64_t(1) << 20;
  struct Group {
    std::string folder;  // under the mount point
    std::string limit, usage, stat;
  };
  // Room is the limit less usage, with the page cache taken back out of the usage: 1024 MiB less
  // (300 MiB used − 200 MiB file) gives 924 MiB. In the parent case the least over the chain wins:
  // the child leaves 1024 MiB, /jobs leaves 512 − 100 = 412. First-version groups sit under the
  // memory controller's folder, and total_cache, not cache, is subtracted: 2048 − (1024 − 512) =
  // 1536 MiB. "max", the first version's huge limit and an empty groups text all give -1.
  const struct {
    const char* name;
    std::string groupsText;
    std::vector<Group> groups;
    int64_t room;
  } cases[] = {
      {"unified, limited",
       "0::/jobs/render\n",
       {{"/jobs/render", "memory.max=1073741824", "memory.current=314572800",
         "anon 104857600\nfile 209715200\n"}},
       1024 * kMiB - 100 * kMiB},
      {"unified, no limit", "0::/jobs/render\n", {{"/jobs/render", "memory.max=max", "", ""}}, -1},
      {"unified, the parent tighter",
       "0::/jobs/render\n",
       {{"/jobs/render", "memory.max=1073741824", "memory.current=0", ""},
        {"/jobs", "memory.max=536870912", "memory.current=104857600", "file 0\n"}},
       412 * kMiB},
      {"first version, limited",
       "4:memory:/box\n1:cpu:/\n0::/\n",
       {{"/memory/box", "memory.limit_in_bytes=2147483648", "memory.usage_in_bytes=1073741824",
         "cache 1\ntotal_cache 536870912\n"}},
       1536 * kMiB},
      {"first version, no limit",
       "4:memory:/box\n",
       {{"/memory/box", "memory.limit_in_bytes=9223372036854771712", "", ""}},
       -1},
      {"no group file", "", {}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir mount;
    for (const Group& group : c.groups) {
      std::filesystem::create_directories(mount.path() + group.folder);
      // Each entry is "file=value" and is written to that file in the group's folder; an empty
      // entry has no '=' and writes nothing.
      for (const std::string& entry : {group.limit, group.usage}) {
        const size_t equals = entry.find('=');
        if (equals != std::string::npos)
          WriteText(mount.path() + group.folder + "/" + entry.substr(0, equals),
                    entry.substr(equals + 1) + "\n");
      }
      if (!group.stat.empty()) WriteText(mount.path() + group.folder + "/memory.stat", group.stat);
    }
    EXPECT_EQ(ControlGroupRoom(c.groupsText, mount.path()), c.room);
  }
}

TEST(MemoryBudget, SizesInMessages) {
  // Sizes count 2^20 bytes as an MB, so 5 << 29, which is 2560 MiB, shows as 2.5 GB. A need equal
  // to the allowance is no shortfall; one MiB over it is.
  EXPECT_EQ(MemorySize(720 << 20), "720 MB");
  EXPECT_EQ(MemorySize(int64_t(5) << 29), "2.5 GB");
  EXPECT_EQ(MemoryShortfall(100 << 20, {100 << 20, "physical memory"}), "");
  EXPECT_EQ(MemoryShortfall(101 << 20, {100 << 20, "physical memory"}),
            "about 101 MB, more than the 100 MB that physical memory allows");
}

// A frame is refused for its pixels first, then for the memory its run
// would need: the base plus the frames held, against the allowance, to the
// byte.
TEST(MemoryBudget, FramesPastTheMemoryAreRefusedWithTheNeedAndTheLimit) {
  const std::string ulimit = "the address-space limit (ulimit -v)";
  // Three bytes a pixel: a 1000-pixel row is 3000 bytes, held for two frames, plus the fixed base
  // of a run.
  const int64_t needFor1000 = kRunBaseBytes + 2 * 3000 * 1000;  // two frames, rows unpadded
  // framesHeld 0 leaves memory unchecked, so 8192 × 8192 passes with 1 MiB. The byte-short case is
  // refused even though both sides round to 54 MB. Pixels are checked before memory: 16384 × 16385
  // is refused for its pixels, though its memory would fall short too.
  const struct {
    const char* name;
    double framesHeld;
    int64_t memory;
    int64_t width, height;
    std::string refusal;
  } cases[] = {
      {"unchecked", 0, 1 << 20, 8192, 8192, ""},
      {"fits", 3.5, int64_t(1) << 30, 8192, 8192, ""},
      {"too large", 3.5, int64_t(700) << 20, 8192, 8192,
       "too large for the memory at hand: 8192 x 8192 pixels need about 720 MB, more than the "
       "700 MB that " +
           ulimit + " allows"},
      {"just fits", 2, needFor1000, 1000, 1000, ""},
      {"a byte short", 2, needFor1000 - 1, 1000, 1000,
       "too large for the memory at hand: 1000 x 1000 pixels need about 54 MB, more than the "
       "54 MB that " +
           ulimit + " allows"},
      {"sizes a header can give", 0, 1 << 20, 3959422976, 2399143424,
       "too large: 3959422976 x 2399143424 pixels, more than the 134217728 the host takes "
       "(--max-pixels raises the limit)"},
      {"pixels first", 3.5, 1 << 20, 16384, 16385,
       "too large: 16384 x 16385 pixels, more than the 134217728 the host takes (--max-pixels "
       "raises the limit)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MediaLimits limits;
    limits.framesHeld = c.framesHeld;
    limits.memory = {c.memory, ulimit};
    EXPECT_EQ(limits.Refusal(c.width, c.height), c.refusal);
    // The decoders get the same line, as a pixel count.
    EXPECT_EQ(double(c.width) * double(c.height) > double(limits.PixelsAllowed()),
              !c.refusal.empty());
  }
}

}  // namespace
