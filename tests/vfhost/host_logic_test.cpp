// The host's own logic: --key values, holding the keys' parameters outside
// them, the parameter table and the progress line.
#include <gtest/gtest.h>

#include "tests/vfhost/test_support.h"
#include "tools/common/progress.h"
#include "tools/module/plugin_module.h"
#include "tools/session/key_args.h"

namespace {

// One accepted --key text and what it parses to; mode and level are checked only when hasParams is
// set.
struct GoodKey {
  const char* text;
  int32_t position;
  bool hasParams;
  int32_t mode, level;
};

TEST(KeyArgs, ParsesFullKeysAndPositionsAlone) {
  // A leading + or - is accepted, and values reach both ends of int32.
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
    // A bare position parses with no parameters.
    ASSERT_EQ(key.params.has_value(), c.hasParams) << c.text;
    if (c.hasParams) {
      EXPECT_EQ(key.params->mode, c.mode) << c.text;
      EXPECT_EQ(key.params->level, c.level) << c.text;
    }
  }
}

TEST(KeyArgs, RefusesBadSyntaxAndValuesOutsideInt32) {
  // Each reason is matched as a substring of the error. Inner spaces, double signs, decimals,
  // empty fields and values beyond int32 are all refused.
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
    // Every error starts by quoting the offending --key text.
    EXPECT_EQ(error.rfind("bad --key \"" + std::string(text) + "\": ", 0), 0u) << error;
  }
}

TEST(KeyArgs, PositionsMustAscend) {
  std::vector<KeySpec> keys;
  std::string error;
  // Keys with and without parameters mix, and the list formats back to the same space-separated
  // texts.
  ASSERT_TRUE(ParseKeySpecs({"0:0:10", "9", "250:0:70"}, &keys, &error)) << error;
  EXPECT_EQ(FormatKeySpecs(keys), "0:0:10 9 250:0:70");
  // Positions must strictly ascend, so a repeated position is refused as well.
  EXPECT_FALSE(ParseKeySpecs({"5:0:1", "5:0:2"}, &keys, &error));
  EXPECT_EQ(error, "bad --key \"5:0:2\": key positions must ascend (5 follows 5)");
  EXPECT_FALSE(ParseKeySpecs({"0", "9", "3"}, &keys, &error));
  EXPECT_EQ(error, "bad --key \"3\": key positions must ascend (3 follows 9)");
}

class HeldKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // The SundBlue module under test must open, or each test stops in SetUp.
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
  // The module's answers between the keys step linearly: at position 7 the level is 10 + 50 * 2 /
  // 5 = 30. The mode stays 0 until the key at 10.
  const int32_t expectedLevels[] = {10, 10, 10, 10, 10, 10, 20, 30, 40, 50, 60, 60, 60};
  for (int32_t position = 0; position < 13; ++position) {
    const int32_t held = session.HeldPosition(position);
    // HeldPosition clamps any position to the span of the keys, 5 to 10.
    EXPECT_EQ(held, position < 5 ? 5 : position > 10 ? 10 : position);
    KeyParams params{-1, -1};
    ASSERT_EQ(session.GetParams(held, &params), VF_OK) << position;
    EXPECT_EQ(params.level, expectedLevels[position]) << position;
    EXPECT_EQ(params.mode, position >= 10 ? 2 : 0) << position;
  }
  // The int32 extremes clamp the same way.
  EXPECT_EQ(session.HeldPosition(INT32_MIN), 5);
  EXPECT_EQ(session.HeldPosition(INT32_MAX), 10);
}

TEST_F(HeldKeys, OneKeyHoldsEverywhere) {
  HostSession session(*module_);
  std::string error;
  // A key given without parameters takes the module's defaults.
  ASSERT_TRUE(session.SetKeys({{3, std::nullopt}}, &error)) << error;
  for (int32_t position : {-100, 0, 3, 4, 1000}) {
    KeyParams params{-1, -1};
    ASSERT_EQ(session.GetParams(session.HeldPosition(position), &params), VF_OK);
    EXPECT_EQ(params.mode, 0);
    EXPECT_EQ(params.level, 10);  // the module's first-key default
  }
}

TEST(ParamsTable, RowsLineUpUnderTheHeader) {
  // The columns are right-aligned to widths of 5, 10, 6 and 7, the widths of the header words with
  // their leading spaces.
  EXPECT_EQ(ParamsTableHeader(), "frame  position  mode  level\n");
  EXPECT_EQ(ParamsTableRow(12, 9, KeyParams{0, 70}), "   12         9     0     70\n");
  EXPECT_EQ(ParamsTableRow(0, -3, KeyParams{-1, -20}), "    0        -3    -1    -20\n");
}

TEST(Progress, ShowsFramesRateAndTimeLeft) {
  // 120 frames in 2.5 s is 48.0 fps. The 130 frames left take about 2.7 s at that rate, shown as
  // 0:03.
  EXPECT_EQ(FormatProgress(120, 250, 2.5), "frame 120/250  48.0 fps  0:03 left");
  // The 99990 frames left at 10 fps take 9999 s, which is 2:46:39.
  EXPECT_EQ(FormatProgress(10, 100000, 1.0), "frame 10/100000  10.0 fps  2:46:39 left");
  // With no frames yet the rate is 0, and the time left is shown as -:--.
  EXPECT_EQ(FormatProgress(0, 250, 0.0), "frame 0/250  0.0 fps  -:-- left");
  // A total of -1 means it is unknown, so the line has no total and no time left.
  EXPECT_EQ(FormatProgress(40, -1, 2.0), "frame 40  20.0 fps");      // total unknown
  EXPECT_EQ(FormatProgress(260, 250, 2.0), "frame 260  130.0 fps");  // estimate passed
  // 250 frames in 5.0 s is 50.0 fps.
  EXPECT_EQ(FormatSummary(250, 5.0), "250 frames in 5.0 s (50.0 fps)");
}

}  // namespace
