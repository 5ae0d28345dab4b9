// Picture sequences' names, which files of an input sequence are read, and
// which output names clash with the inputs or with each other.
#include "tools/common/sequence_names.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/vfhost_test_support.h"

namespace {

// A pattern needs one %d conversion, with or without a width such as %04d or %4d, in the file name
// itself: %% is a literal percent, so "%%d.png" has none, and a conversion in a folder
// ("d%d/in.png") does not count.
TEST(SequenceNames, PatternsAreFileNamesWithANumber) {
  const std::pair<const char*, bool> cases[] = {
      {"in_%04d.png", true},  {"%d", true},         {"dir/in_%d.png", true}, {"a%%%d.png", true},
      {"in.png", false},      {"100%%.png", false}, {"%%d.png", false},      {"in_%x.png", false},
      {"d%04/in.png", false}, {"%4", false},        {"d%d/in.png", false},   {"in_%4d.png", true},
  };
  for (const auto& [path, pattern] : cases) EXPECT_EQ(IsSequencePattern(path), pattern) << path;
}

// A pattern names a file when the file's number is written as the pattern
// writes it: zero-padded to its width, with no further leading zeros.
TEST(SequenceNames, PatternsNameTheFilesTheirNumbersMake) {
  struct Case {
    const char* pattern;
    const char* name;
    bool named;
  };
  // A number wider than the width is written in full, so in_%04d.png names in_12345.png, but
  // in_01234.png has a leading zero that 1234 at width 4 never gets. A number past the int range
  // (99999999999) is not named, and a plain name names only itself.
  const Case cases[] = {
      {"in_%04d.png", "in_0007.png", true},
      {"in_%04d.png", "in_12345.png", true},
      {"in_%04d.png", "in_07.png", false},
      {"in_%04d.png", "in_01234.png", false},
      {"in_%4d.png", "in_0007.png", true},
      {"%d.png", "0.png", true},
      {"%d.png", "00.png", false},
      {"%d.png", "17.png", true},
      {"in_%d.png", "in_.png", false},
      {"in_%d.png", "in_x.png", false},
      {"in_%d.png", "in_3.jpg", false},
      {"a%%%d", "a%5", true},
      {"a1%d", "a10", true},
      {"in_%d.png", "in_99999999999.png", false},
      {"still.png", "still.png", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SequencePatternNames(c.pattern, c.name), c.named) << c.pattern << " " << c.name;
}

// Only the conversion in the file name is filled in: in "d%03d/f_%02d.png" the folder keeps its
// %03d, and a plain name comes back unchanged whatever the number.
TEST(SequenceNames, FileNamesPadTheNumberToThePatternsWidth) {
  const struct {
    const char* pattern;
    int number;
    const char* name;
  } cases[] = {
      {"out_%04d.png", 7, "out_0007.png"},
      {"out_%04d.png", 12345, "out_12345.png"},
      {"dir/%d.bmp", 0, "dir/0.bmp"},
      {"a%%_%03d.tif", 5, "a%_005.tif"},
      {"d%03d/f_%02d.png", 3, "d%03d/f_03.png"},
      {"still.png", 4, "still.png"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SequenceFileName(c.pattern, c.number), c.name) << c.pattern << " " << c.number;
}

TEST(SequenceNames, NumbersPresentAreThoseThePatternNames) {
  ScratchDir dir;
  for (const char* name : {"in_0003.png", "in_0001.png", "in_12345.png", "in_07.png",
                           "in_00001.png", "in_0002.jpg", "other.png"})
    WriteText(dir / name, "x");
  // Numbers come back ascending whatever order the files were written in. For %04d, in_00001.png
  // is left out for its extra zero and in_07.png for its short width; with %02d the same rule
  // keeps 7 and 12345 and drops in_0001.png and in_0003.png. The .jpg and other.png never match.
  EXPECT_EQ(SequenceNumbersPresent(dir / "in_%04d.png"), (std::vector<int>{1, 3, 12345}));
  EXPECT_EQ(SequenceNumbersPresent(dir / "in_%02d.png"), (std::vector<int>{7, 12345}));
  EXPECT_EQ(SequenceNumbersPresent(dir / "none_%d.png"), std::vector<int>{});
  // A name with no conversion is not a pattern, so it yields no numbers even though the file
  // exists.
  EXPECT_EQ(SequenceNumbersPresent(dir / "in_0001.png"), std::vector<int>{});
}

// The first number, the positions a range keeps and the gaps: what is read,
// or the one line that refuses it.
TEST(SequenceNames, SelectsTheFilesToReadOrSaysWhyNot) {
  // The selections are given in aggregate order, as the expected results show: start number (-1
  // for the lowest present), first position, end position (not included), and whether gaps are
  // allowed. frameCount runs from the first number to the highest present, not to the range's end:
  // with 0 to 4 present and positions 1 to 3, the numbers are {1, 2} but frameCount is 5. With {0,
  // 1, 3} and positions 0 to 2, the gap at 2 lies outside the range and is no error.
  const struct {
    std::vector<int> present;
    SequenceSelection selection;
    int firstNumber;
    int64_t frameCount;
    std::vector<int> numbers;
    const char* gapNote;
    const char* error;
  } cases[] = {
      {{1001, 1002, 1003}, {}, 1001, 3, {1001, 1002, 1003}, "", nullptr},
      {{0, 1, 2, 3}, {1, 0, INT64_MAX, false}, 1, 3, {1, 2, 3}, "", nullptr},
      {{0, 1, 2, 3, 4}, {-1, 1, 3, false}, 0, 5, {1, 2}, "", nullptr},
      {{0, 1, 3}, {-1, 0, 2, false}, 0, 4, {0, 1}, "", nullptr},
      {{0, 1, 3, 4},
       {-1, 0, INT64_MAX, true},
       0,
       5,
       {0, 1, 3, 4},
       "in_%d.png: in_2.png is missing; the frames keep the positions of their numbers",
       nullptr},
      {{0, 3},
       {-1, 0, INT64_MAX, true},
       0,
       4,
       {0, 3},
       "in_%d.png: 2 files are missing, the first in_1.png; the frames keep the positions of "
       "their numbers",
       nullptr},
      {{}, {}, 0, 0, {}, "", "in_%d.png: no file of the sequence (none in . is named like it)"},
      {{0, 1},
       {5, 0, INT64_MAX, false},
       0,
       0,
       {},
       "",
       "in_5.png: no such file (the sequence's first, by --start-number 5)"},
      {{0, 1},
       {-1, 4, 6, false},
       0,
       0,
       {},
       "",
       "in_%d.png: no file of the sequence at positions 4 to 5 (its files are at 0 to 1)"},
      {{0, 1, 3},
       {},
       0,
       0,
       {},
       "",
       "in_2.png: missing from the sequence in_%d.png, which goes on to in_3.png (--allow-gaps "
       "renders the files there are, each at the position of its number)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.present) + " " + (c.error ? c.error : c.gapNote));
    SequenceFiles files;
    std::string error;
    const bool selected = SelectSequenceFiles("in_%d.png", c.present, c.selection, &files, &error);
    // A refused case checks only the result and the message; continue skips the checks that apply
    // to a selection.
    if (c.error != nullptr) {
      EXPECT_FALSE(selected);
      EXPECT_EQ(error, c.error);
      continue;
    }
    ASSERT_TRUE(selected) << error;
    EXPECT_EQ(files.firstNumber, c.firstNumber);
    EXPECT_EQ(files.frameCount, c.frameCount);
    EXPECT_EQ(files.numbers, c.numbers);
    EXPECT_EQ(files.gapNote, c.gapNote);
  }
  // With a folder in the pattern, the message names that folder where a bare pattern gave ".".
  SequenceFiles files;
  std::string error;
  EXPECT_FALSE(SelectSequenceFiles("shots/in_%d.png", {}, {}, &files, &error));
  EXPECT_EQ(error, "shots/in_%d.png: no file of the sequence (none in shots is named like it)");
}

// Empty files are refused by name, or are gaps when gaps are allowed;
// files numbered past the limit are refused where they would be read.
TEST(SequenceNames, EmptyFilesAndNumbersPastTheLimitAreSaid) {
  ScratchDir dir;
  // 2147483647, the highest int, is still listed; in_2147483648.png is not listed but kept as the
  // first number past the limit, with its name. The empty in_3.png and in_5.png go to
  // listing.empty rather than numbers.
  for (const char* name : {"in_1.png", "in_2.png", "in_4.png", "in_2147483647.png"})
    WriteText(dir / name, "x");
  for (const char* name : {"in_3.png", "in_5.png"}) WriteText(dir / name, "");
  WriteText(dir / "in_2147483648.png", "x");
  const SequenceListing listing = ListSequence(dir / "in_%d.png");
  EXPECT_EQ(listing.numbers, (std::vector<int>{1, 2, 4, 2147483647}));
  EXPECT_EQ(listing.empty, (std::vector<int>{3, 5}));
  EXPECT_EQ(listing.firstPastLimit, 2147483648);
  EXPECT_EQ(listing.pastLimitName, dir / "in_2147483648.png");

  // A listing built by hand, with 3 and 5 empty, drives SelectListedSequenceFiles without touching
  // the disk.
  SequenceListing small;
  small.numbers = {1, 2, 4, 6};
  small.empty = {3, 5};
  // Without gaps allowed, the first empty file inside the sequence is refused; with them, empty
  // files are left out and noted. Positions 0 to 2 read only 1 and 2, so neither the empty 3 nor a
  // number past the limit is reached. Starting at 5 selects only an empty file, which is refused.
  const struct {
    SequenceSelection selection;
    int64_t firstPastLimit;
    std::vector<int> numbers;
    const char* gapNote;
    const char* error;
  } cases[] = {
      {{},
       -1,
       {},
       "",
       "in_3.png: empty (0 bytes), in the sequence in_%d.png, which goes on to in_6.png "
       "(--allow-gaps renders the files there are, each at the position of its number)"},
      {{-1, 0, INT64_MAX, true},
       -1,
       {1, 2, 4, 6},
       "in_%d.png: 2 files are empty (0 bytes) and left out, the first in_3.png; the frames keep "
       "the positions of their numbers",
       nullptr},
      {{-1, 0, 2, false}, -1, {1, 2}, "", nullptr},
      {{5, 0, 1, false},
       -1,
       {},
       "",
       "in_5.png: empty (0 bytes), as is every file of the sequence in_%d.png selected"},
      {{},
       2147483650,
       {},
       "",
       "in_2147483650.png: numbered past 2147483647, the highest number a file of a sequence may "
       "have"},
      {{-1, 0, 2, false}, 2147483650, {1, 2}, "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error ? c.error : c.gapNote);
    // Each case starts from a copy of the same listing and sets only its own past-limit number and
    // name.
    SequenceListing listed = small;
    listed.firstPastLimit = c.firstPastLimit;
    listed.pastLimitName = "in_" + std::to_string(c.firstPastLimit) + ".png";
    SequenceFiles files;
    std::string error;
    const bool selected =
        SelectListedSequenceFiles("in_%d.png", listed, c.selection, &files, &error);
    if (c.error != nullptr) {
      EXPECT_FALSE(selected);
      EXPECT_EQ(error, c.error);
      continue;
    }
    ASSERT_TRUE(selected) << error;
    EXPECT_EQ(files.numbers, c.numbers);
    EXPECT_EQ(files.gapNote, c.gapNote);
  }
}

// An output may not replace an input or another output, by any name that
// leads to the same file; patterns stand for every file they name.
TEST(SequenceNames, OutputsMayNotReplaceInputsOrEachOther) {
  ScratchDir dir;
  std::filesystem::create_directory(dir / "sub");
  WriteText(dir / "in.png", "x");
  WriteText(dir / "in_1.png", "x");
  WriteText(dir / "in_2.png", "x");
  // The hard link makes link.png the same file as in.png under another name, and sub lets a path
  // reach in.png through "sub/..".
  std::filesystem::create_hard_link(dir / "in.png", dir / "link.png");
  const std::string in = dir / "in.png";
  // Empty names among inputs and outputs are passed over. in_%01d.png writes each number as
  // in_%d.png does, so it clashes; in_%04d.png gives no clash here. A message names the output and
  // the input it would replace, or the later of two outputs with the earlier in parentheses;
  // out_%d.png counts as naming out_7.png.
  const struct {
    std::vector<std::string> inputs, outputs;
    std::string clash;
  } cases[] = {
      {{in}, {dir / "out.png"}, ""},
      {{in, ""}, {"", dir / "out.png", ""}, ""},
      {{in}, {in}, "the output " + in + " would replace the input " + in},
      {{in},
       {dir / "sub/../in.png"},
       "the output " + (dir / "sub/../in.png") + " would replace the input " + in},
      {{in},
       {dir / "link.png"},
       "the output " + (dir / "link.png") + " would replace the input " + in},
      {{dir / "in_%d.png"},
       {dir / "in_%01d.png"},
       "the output " + (dir / "in_%01d.png") + " would replace the input " + (dir / "in_%d.png")},
      {{dir / "in_%d.png"},
       {dir / "in_2.png"},
       "the output " + (dir / "in_2.png") + " would replace the input " + (dir / "in_%d.png")},
      {{dir / "in_%d.png"}, {dir / "in_%04d.png"}, ""},
      {{in},
       {dir / "out_%d.png", dir / "out_7.png"},
       (dir / "out_7.png") + " is named for two outputs (" + (dir / "out_%d.png") + ")"},
      {{in},
       {dir / "a.png", dir / "b.png", dir / "sub/../a.png"},
       (dir / "sub/../a.png") + " is named for two outputs (" + (dir / "a.png") + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.outputs));
    // An empty string means no clash.
    EXPECT_EQ(OutputClash(c.inputs, c.outputs), c.clash);
  }
}

}  // namespace
