// vfhost end to end on pictures: the commands' output against what the
// modules give through the library, and the bad-input table.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "tests/support/picture_files.h"
#include "tests/support/vfhost_test_support.h"
#include "tools/media/image_io.h"
#include "tools/module/plugin_module.h"
#include "tools/session/key_args.h"

namespace {

// The three modules the demo, render and film checks loop over; each name goes to vfhost and to
// RenderThroughLibrary as it stands.
const char* const kModules[] = {"SundBlue", "SundRed", "SundGreen"};

// Records a non-fatal failure with the reader's message but still returns the picture object, so
// the test goes on to its comparisons instead of stopping here.
Picture ReadOrFail(const std::string& path) {
  Picture picture;
  std::string error;
  EXPECT_TRUE(ReadPicture(path, &picture, &error)) << error;
  return picture;
}

// Splits on newlines with std::getline: a trailing newline adds no empty last entry and empty text
// gives no entries, so one message ending in a newline counts as one line; blank lines in the
// middle are kept.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(VfhostInfo, DecodesEachModulesDescription) {
  // Only the name differs between the three modules; the version, identifier, vendor, key size and
  // key span checks below are the same for each.
  const std::pair<const char*, const char*> names[] = {{"SundBlue", "Sundermark Blue"},
                                                       {"SundRed", "Sundermark Red"},
                                                       {"SundGreen", "Sundermark Green"}};
  for (const auto& [module, name] : names) {
    const VfhostRun run = RunVfhost({"info", module});
    ASSERT_EQ(run.status, 0) << run.err;
    // Only this first check prints the whole output on failure, since that output shows every
    // field at once.
    EXPECT_NE(run.out.find("version        0x00040000 (4.0)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("identifier     \"Kestrovale Sunde\""), std::string::npos);
    EXPECT_NE(run.out.find(std::string("name           \"") + name + "\""), std::string::npos);
    EXPECT_NE(run.out.find("vendor         \"Kestrovale\""), std::string::npos);
    EXPECT_NE(run.out.find("key data size  8 bytes"), std::string::npos);
    EXPECT_NE(run.out.find("key span       0 .. 9"), std::string::npos);
  }
}

TEST(VfhostDemo, WritesEveryPictureAndSaysWhere) {
  ScratchDir dir;
  // The path is two levels below the scratch folder, so the demo has to create both folders before
  // writing anything.
  const std::string out = dir / "fresh/demo";  // made by the demo itself
  const VfhostRun run = RunVfhost({"demo", "-o", out});
  ASSERT_EQ(run.status, 0) << run.err;
  // A successful demo reports on standard output only; standard error must stay empty.
  EXPECT_EQ(run.err, "");
  // The demo's own source picture is expected to equal this 480 x 320 test picture, pixel for
  // pixel.
  const Picture source = MakeTestPicture(480, 320);
  EXPECT_TRUE(SamePixels(source, ReadOrFail(out + "/source.png")));
  for (const char* module : kModules) {
    const std::string rendered = out + "/" + module + ".png";
    EXPECT_NE(run.out.find(rendered), std::string::npos) << run.out;
    // The reference is the library's render with keys at positions 0 and 9 given no parameters,
    // taken at position 5.
    EXPECT_TRUE(
        SamePixels(RenderThroughLibrary(module, {{0, std::nullopt}, {9, std::nullopt}}, source, 5),
                   ReadOrFail(rendered)))
        << module;
    const Picture film = ReadOrFail(out + "/" + module + "-film.png");
    EXPECT_GT(film.width, 5 * 240);  // five frames a row, two rows
    EXPECT_GT(film.height, 2 * 160);
  }
  // The report names the sheet's panels in order: the source first, then the modules in the order
  // kModules lists them.
  EXPECT_NE(run.out.find("side by side (source | blue | red | green) -> " + out + "/sheet.png"),
            std::string::npos)
      << run.out;
  const Picture sheet = ReadOrFail(out + "/sheet.png");
  // Four 480-wide panels side by side already make 1920 pixels, so the sheet must be wider than
  // that.
  EXPECT_GT(sheet.width, 4 * 480);
  EXPECT_GT(sheet.height, 320);
  // The same ten levels the params command prints without keys (see
  // WithoutKeysTheDefaultsSpanTheFrames), one per film frame.
  EXPECT_NE(run.out.find("level:      10   17   23   30   37   43   50   57   63   70"),
            std::string::npos)
      << run.out;
}

// A demo that fails at its last picture leaves none of the earlier ones.
TEST(VfhostDemo, AFailureLeavesNoPictures) {
  ScratchDir dir;
  // Besides blocking the sheet, this creates the demo folder beforehand, so only entries the demo
  // itself made are expected to go.
  std::filesystem::create_directories(dir / "demo/sheet.png");  // the last output cannot go there
  const VfhostRun run = RunVfhost({"demo", "-o", dir / "demo"});
  // Status 1, as the bad-input table uses for failures met while writing, not 2 as for refused
  // arguments.
  EXPECT_EQ(run.status, 1);
  // Exactly one line on standard error, as every failing case in the bad-input table expects.
  EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
  EXPECT_NE(run.err.find("cannot create " + dir / "demo/sheet.png"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "demo"))
    left.push_back(entry.path().filename().string());
  // Only the folder made here is left: none of the source, module pictures or films remain.
  EXPECT_EQ(left, std::vector<std::string>{"sheet.png"});
}

// Inputs of every kind the host reads, each written from one picture.
struct InputKind {
  const char* file;
  // Encodes a picture into the bytes of a file; AsBmp24, AsBmp32 and AsPng all fit this signature.
  std::vector<uint8_t> (*make)(const Picture&);
};

std::vector<uint8_t> AsBmp24(const Picture& p) { return EncodeBmp(p); }
// Copies the three colour bytes of each pixel into a 32-bit blank picture and sets the fourth byte
// to a fixed value, so a render that used that byte would differ from the render of the
// three-channel source.
std::vector<uint8_t> AsBmp32(const Picture& p) {
  Picture wide = Picture::Blank(p.width, p.height, 32);
  for (int32_t y = 0; y < p.height; ++y)
    for (int32_t x = 0; x < p.width; ++x) {
      for (int c = 0; c < 3; ++c) wide.pixel(x, y)[c] = p.pixel(x, y)[c];
      wide.pixel(x, y)[3] = 0x5A;  // must not leak into the render
    }
  return EncodeBmp(wide);
}
// A failed encode is recorded, but the test goes on with whatever bytes were produced.
std::vector<uint8_t> AsPng(const Picture& p) {
  std::vector<uint8_t> png;
  std::string error;
  EXPECT_TRUE(EncodePng(p, &png, &error));
  return png;
}

TEST(VfhostRender, PicturesEqualWhatTheModuleGivesThroughTheLibrary) {
  ScratchDir dir;
  const Picture source = MakeTestPicture(61, 43);  // odd sizes: padded rows
  // Three files of the same picture, so every render below must give one result whatever the
  // input's format.
  const InputKind inputs[] = {{"in24.bmp", AsBmp24}, {"in32.bmp", AsBmp32}, {"in.png", AsPng}};
  for (const InputKind& input : inputs) WriteBytes(dir / input.file, input.make(source));
  // 3 modules x 3 inputs x 2 output formats: 18 runs, each checked against the same library
  // render.
  for (const char* module : kModules)
    for (const InputKind& input : inputs)
      for (const char* output : {"out.png", "out.bmp"}) {
        SCOPED_TRACE(std::string(module) + " " + input.file + " -> " + output);
        // Each --key is POS:MODE:LEVEL: keys at positions 0 and 40, both mode 0, levels 10 and 90,
        // rendered at position 25.
        const VfhostRun run =
            RunVfhost({"render", module, dir / input.file, "-o", dir / output, "--key", "0:0:10",
                       "--key", "40:0:90", "--position", "25"});
        ASSERT_EQ(run.status, 0) << run.err;
        // KeyParams holds mode then level, matching the two --key values above.
        EXPECT_TRUE(
            SamePixels(RenderThroughLibrary(module, {{0, KeyParams{0, 10}}, {40, KeyParams{0, 90}}},
                                            source, 25),
                       ReadOrFail(dir / output)));
      }
}

// JPEG is lossy: the reference is the module's render of the decoded file.
TEST(VfhostRender, JpegRendersWhatItDecodesTo) {
  ScratchDir dir;
  WriteBytes(dir / "in.jpg", EncodeJpeg(MakeTestPicture(64, 48)));
  // The reference is built from what ReadPicture decodes from the file, not from the test picture
  // before encoding.
  const Picture decoded = ReadOrFail(dir / "in.jpg");
  for (const char* module : kModules) {
    const VfhostRun run = RunVfhost({"render", module, dir / "in.jpg", "-o", dir / "out.png"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(
        SamePixels(RenderThroughLibrary(module, {{0, std::nullopt}, {9, std::nullopt}}, decoded, 0),
                   ReadOrFail(dir / "out.png")))
        << module;
  }
}

TEST(VfhostRender, ParamsLogHoldsTheParametersOfThePicture) {
  ScratchDir dir;
  WriteBytes(dir / "in.bmp", EncodeBmp(MakeTestPicture(8, 8)));
  // Each row reads frame, position, mode and level. With keys 1:0:10 and 5:0:50, position 3 lies
  // halfway, so the level is 10 + (3 - 1) x (50 - 10) / (5 - 1) = 30; positions outside 1 to 5 are
  // held at the nearest key.
  const struct {
    const char* position;
    const char* row;
  } cases[] = {{"3", "    0         3     0     30\n"},
               {"-4", "    0         1     0     10\n"},   // held at the first key
               {"99", "    0         5     0     50\n"}};  // held at the last key
  for (const auto& c : cases) {
    const VfhostRun run =
        RunVfhost({"render", "SundRed", dir / "in.bmp", "-o", dir / "out.png", "--key", "1:0:10",
                   "--key", "5:0:50", "--position", c.position, "--params-log", dir / "log.txt"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<uint8_t> log = ReadBytes(dir / "log.txt");
    // The whole log is compared, so each run must leave exactly the header and one row, replacing
    // the log the previous case wrote.
    EXPECT_EQ(std::string(log.begin(), log.end()), ParamsTableHeader() + c.row) << c.position;
  }
}

// Numbers are decimal in every option, as in --key: a leading zero or sign
// changes nothing, whatever CLI11 would make of it.
TEST(VfhostNumbers, LeadingZerosAndSignsReadAsDecimal) {
  ScratchDir dir;
  WriteBytes(dir / "in.bmp", EncodeBmp(MakeTestPicture(8, 8)));
  const struct {
    const char* spelled;
    const char* plain;
  } cases[] = {{"010", "10"}, {"0010", "10"}, {"+07", "7"}, {"-03", "-3"}, {"00", "0"}};
  // Renders at the given position with keys 0:0:10 and 20:0:90 and returns the params log, so two
  // spellings agree only if they give the same position: "010" must give the row of position 10,
  // level 50, not that of 8.
  auto paramsLogAt = [&](const char* position) {
    const VfhostRun run =
        RunVfhost({"render", "SundRed", dir / "in.bmp", "-o", dir / "out.png", "--key", "0:0:10",
                   "--key", "20:0:90", "--position", position, "--params-log", dir / "log.txt"});
    EXPECT_EQ(run.status, 0) << run.err;
    return ReadBytes(dir / "log.txt");
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spelled);
    EXPECT_EQ(paramsLogAt(c.spelled), paramsLogAt(c.plain));
    // Zero and negative values are skipped for --frames and --count, which take counts; only
    // "010", "0010" and "+07" go on.
    if (c.plain[0] == '-' || c.plain[0] == '0') continue;  // not a count
    const VfhostRun spelled = RunVfhost({"params", "SundRed", "--frames", c.spelled});
    const VfhostRun plain = RunVfhost({"params", "SundRed", "--frames", c.plain});
    EXPECT_EQ(spelled.status, 0) << spelled.err;
    EXPECT_EQ(spelled.out, plain.out);
    const VfhostRun film =
        RunVfhost({"film", "SundRed", "-o", dir / "film.png", "--count", c.spelled});
    EXPECT_EQ(film.status, 0) << film.err;
    // The film reports its count in plain decimal, so "+07" must print as 7.
    EXPECT_NE(film.out.find(std::string("preview film of ") + c.plain + " frames"),
              std::string::npos)
        << film.out;
  }
}

TEST(VfhostRender, AJobBegunWithAnotherModeLeavesThePictureAlone) {
  ScratchDir dir;
  const Picture source = MakeTestPicture(30, 20);
  WriteBytes(dir / "in.bmp", EncodeBmp(source));
  // A first key with mode 1: unlike the film command, which fails on such keys
  // (FilmBegunWithAnotherMode in the table), render succeeds with a note on standard error and
  // writes the source unchanged.
  const VfhostRun run = RunVfhost({"render", "SundBlue", dir / "in.bmp", "-o", dir / "out.png",
                                   "--key", "0:1:10", "--key", "9:0:70"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("the module renders nothing"), std::string::npos) << run.err;
  EXPECT_TRUE(SamePixels(source, ReadOrFail(dir / "out.png")));
}

TEST(VfhostParams, PrintsTheParametersInForceAtEachFrame) {
  const VfhostRun run =
      RunVfhost({"params", "SundGreen", "--key", "3:0:10", "--key", "8:1:60", "--frames", "11"});
  ASSERT_EQ(run.status, 0) << run.err;
  std::string expected = ParamsTableHeader();
  // Frames stand for positions held inside the keys' span 3 to 8: frames 0 to 3 stay at 3 and 8 to
  // 10 at 8. The level climbs 10 per frame, e.g. frame 4: 10 + (4 - 3) x (60 - 10) / (8 - 3) = 20.
  const int32_t positions[] = {3, 3, 3, 3, 4, 5, 6, 7, 8, 8, 8};
  const int32_t levels[] = {10, 10, 10, 10, 20, 30, 40, 50, 60, 60, 60};
  for (int32_t frame = 0; frame < 11; ++frame)
    expected +=
        ParamsTableRow(frame, positions[frame], KeyParams{frame >= 8 ? 1 : 0, levels[frame]});
  EXPECT_EQ(run.out, expected);
}

TEST(VfhostParams, WithoutKeysTheDefaultsSpanTheFrames) {
  const VfhostRun run = RunVfhost({"params", "SundBlue", "--frames", "10"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  // One header line and one row per frame.
  ASSERT_EQ(lines.size(), 11u);
  // These equal 10 + 60 x frame / 9 rounded to the nearest whole number: frame 1 gives 16.67, so
  // 17; frame 4 gives 36.67, so 37.
  const int32_t levels[] = {10, 17, 23, 30, 37, 43, 50, 57, 63, 70};
  for (int32_t frame = 0; frame < 10; ++frame)
    EXPECT_EQ(lines[size_t(frame) + 1] + "\n",
              ParamsTableRow(frame, frame, KeyParams{0, levels[frame]}));
}

TEST(VfhostFilm, SheetAndFramesFollowTheKeys) {
  ScratchDir dir;
  const VfhostRun run =
      RunVfhost({"film", "SundRed", "-o", dir / "film.png", "--count", "4", "--frames",
                 dir / "frames", "--key", "0:0:10", "--key", "9:0:70"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Four frames over keys 0 to 9 fall 9 / 3 = 3 positions apart, and the levels 10 + 60 x position
  // / 9 give 10, 30, 50 and 70.
  EXPECT_NE(run.out.find("position:    0    3    6    9"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("level:      10   30   50   70"), std::string::npos) << run.out;
  // Without --input the film is expected to render this 240 x 160 test picture.
  const Picture source = MakeTestPicture(240, 160);
  for (int i = 0; i < 4; ++i) {
    // Frame files carry three-digit numbers; this spelling holds for the four frames here.
    const std::string frame = dir / ("frames/frame-00" + std::to_string(i) + ".png");
    EXPECT_TRUE(
        SamePixels(RenderThroughLibrary("SundRed", {{0, KeyParams{0, 10}}, {9, KeyParams{0, 70}}},
                                        source, 3 * i),
                   ReadOrFail(frame)))
        << frame;
  }
  const Picture sheet = ReadOrFail(dir / "film.png");
  EXPECT_GT(sheet.width, 4 * 240);
}

TEST(VfhostFilm, LargeInputsAreShrunkToFilmSize) {
  ScratchDir dir;
  const Picture big = MakeTestPicture(480, 400);
  WriteBytes(dir / "big.bmp", EncodeBmp(big));
  const VfhostRun run = RunVfhost({"film", "SundGreen", "-o", dir / "film.png", "--count", "1",
                                   "--input", dir / "big.bmp", "--frames", dir / "frames"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Picture frame = ReadOrFail(dir / "frames/frame-000.png");
  // The scale is the smaller of 240 / 480 = 0.5 and 160 / 400 = 0.4, so 480 x 400 becomes 192 x
  // 160.
  EXPECT_EQ(frame.width, 192);  // 480 x 400 into 240 x 160, proportions kept
  EXPECT_EQ(frame.height, 160);
  // The reference shrinks with the same Shrink helper and renders with a single key at 0, at
  // position 0, matching the one frame asked for.
  EXPECT_TRUE(SamePixels(
      RenderThroughLibrary("SundGreen", {{0, std::nullopt}}, Shrink(big, 192, 160), 0), frame));
}

TEST(VfhostFilm, WithoutKeysTheModulesOwnFilmRuns) {
  ScratchDir dir;
  // No --key and no --count: the level row then shows the ten default levels seen in the demo and
  // the params command.
  const VfhostRun run = RunVfhost({"film", "SundBlue", "-o", dir / "film.bmp"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("level:      10   17   23   30   37   43   50   57   63   70"),
            std::string::npos)
      << run.out;
  // The same width bound as the demo's film: more than five 240-wide frames in a row.
  EXPECT_GT(ReadOrFail(dir / "film.bmp").width, 5 * 240);
}

// The help names every format a sheet is written in, and each of them is
// written.
TEST(VfhostFilm, TheHelpNamesEveryFormatTheSheetIsWrittenIn) {
  const VfhostRun help = RunVfhost({"film", "--help"});
  ASSERT_EQ(help.status, 0) << help.err;
  ScratchDir dir;
  // For each of the seven extensions the help must name it, and a two-frame film written with it
  // must succeed and leave the file.
  for (const char* extension : {".bmp", ".png", ".tif", ".jpg", ".webp", ".ppm", ".tga"}) {
    SCOPED_TRACE(extension);
    EXPECT_NE(help.out.find(extension), std::string::npos) << help.out;
    const std::string sheet = dir / (std::string("sheet") + extension);
    EXPECT_EQ(RunVfhost({"film", "SundBlue", "-o", sheet, "--count", "2"}).status, 0);
    EXPECT_TRUE(FileExists(sheet));
  }
}

// --- the bad-input table ---

struct BadInput {
  const char* name;
  std::vector<std::string> args;  // "@x" stands for the scratch folder's file x
  // In the table, 2 marks arguments refused as given, and 1 failures met while reading, loading a
  // module or writing.
  int status;
  std::string message;  // found in the single line vfhost writes
};

// Lets gtest name a case by its name field instead of printing the struct's bytes.
void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

// Takes the bytes by value and cuts them to keep bytes; the callers here always keep fewer than
// there are.
std::vector<uint8_t> Truncated(std::vector<uint8_t> bytes, size_t keep) {
  bytes.resize(keep);
  return bytes;
}

// Every input file the table uses, written into the scratch folder.
void WriteInputs(const ScratchDir& dir) {
  // 16 x 12 pixels: 192 in all, one more than the 191 that OverALowerBudget allows.
  const Picture picture = MakeTestPicture(16, 12);
  const std::vector<uint8_t> bmp = EncodeBmp(picture);
  WriteBytes(dir / "good.bmp", bmp);
  // Seven bytes short of the full file, so its end is missing.
  WriteBytes(dir / "truncated.bmp", Truncated(bmp, bmp.size() - 7));
  std::vector<uint8_t> corrupt = bmp;
  corrupt[10] = 0xFF;  // pixel data offset far past the end
  corrupt[11] = 0xFF;
  WriteBytes(dir / "corrupt.bmp", corrupt);
  // Each BmpSpec starts from MakeBmp's defaults with only the named fields changed.
  BmpSpec zeroWidth;
  zeroWidth.width = 0;
  WriteBytes(dir / "width0.bmp", MakeBmp(zeroWidth));
  BmpSpec zeroHeight;
  zeroHeight.height = 0;
  WriteBytes(dir / "height0.bmp", MakeBmp(zeroHeight));
  BmpSpec negative;
  // The table expects this height reported as 2147483648, one more than INT32_MAX, rather than as
  // a negative number.
  negative.height = INT32_MIN;
  negative.pixelBytes = 8;
  WriteBytes(dir / "height-min.bmp", MakeBmp(negative));
  BmpSpec huge;
  // 2147483647 x 2147483647 pixels, a product far beyond 32 bits.
  huge.width = 0x7FFFFFFF;
  huge.height = 0x7FFFFFFF;
  huge.pixelBytes = 8;
  WriteBytes(dir / "huge.bmp", MakeBmp(huge));
  std::vector<uint8_t> png;
  std::string error;
  // Its result is not checked; good.png, frame-001.png and previous.png all get these same bytes.
  EncodePng(picture, &png, &error);
  WriteBytes(dir / "good.png", png);
  // Matches the pattern frame-%03d.png, so the sequence cases have an input file to collide with.
  WriteBytes(dir / "frame-001.png", png);
  // Stands for an output that exists before the command, which FilmFramesIntoAFileOverAnOldSheet
  // and ParamsLogUnwritable expect to stay as it was.
  WriteBytes(dir / "previous.png", png);
  std::error_code linked;
  // The error_code overloads do not throw; a link that cannot be made is simply absent.
  std::filesystem::create_hard_link(dir / "good.png", dir / "hard-link.png", linked);
  // The target is relative, so it resolves to good.bmp in the scratch folder.
  std::filesystem::create_symlink("good.bmp", dir / "symlink.bmp", linked);
  WriteBytes(dir / "truncated.png", Truncated(png, png.size() / 2));
  std::vector<uint8_t> damaged = png;
  // Flips bits of one byte in the middle of the file.
  damaged[png.size() / 2] ^= 0x55;
  WriteBytes(dir / "corrupt.png", damaged);
  WriteBytes(dir / "empty.bmp", {});
  // A JPEG start-of-image marker and the start of a JFIF APP0 segment, with no picture data after
  // it.
  WriteBytes(dir / "header-only.jpg", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0});
  const std::vector<uint8_t> jpeg = EncodeJpeg(picture);
  WriteBytes(dir / "truncated.jpg", Truncated(jpeg, jpeg.size() / 2));
  // 30000 x 30000 is 900,000,000 pixels, announced by a header alone.
  WriteBytes(dir / "bomb.png", PngHeaderOnly(30000, 30000));
  WriteBytes(dir / "size-field-bomb.jpg", JpegAnnouncing(jpeg, 26000, 26000));
  // A 1 x 1 picture whose data inflates to 256 << 20 = 268,435,456 bytes.
  WriteBytes(dir / "inflate-bomb.png", PngInflatingTo(1, 1, uint64_t(256) << 20));
  // 12000 x 12000 = 144,000,000 pixels, above the 134217728 the table quotes.
  WriteBytes(dir / "over-budget.png", PngHeaderOnly(12000, 12000));
  WriteText(dir / "not-a-module.vft", "just text\n");
  std::error_code code;
  // A folder with a picture's name, used as an input and, through "/..", in another spelling of
  // good.bmp.
  std::filesystem::create_directory(dir / "folder.png", code);
  std::filesystem::create_directory(dir / "linked", code);
  // linked/frame-001.png is the same file as frame-001.png, so a sequence in linked shares a file
  // with the input sequence.
  std::filesystem::create_hard_link(dir / "frame-001.png", dir / "linked/frame-001.png", code);
  // mkfifo from <sys/stat.h>, readable and writable by the owner only.
  mkfifo((dir / "fifo.png").c_str(), 0600);  // no writer ever opens it
}

std::vector<BadInput> BadInputs() {
  const std::vector<std::string> render = {"render", "SundBlue"};
  // Builds "render SundBlue INPUT -o @out.png" plus any extra arguments; out.png never exists
  // beforehand, so a file left there fails the check on the folder's names.
  auto renderOf = [&](const std::string& input, std::vector<std::string> more = {}) {
    std::vector<std::string> args = render;
    args.push_back(input);
    args.push_back("-o");
    args.push_back("@out.png");
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  // A message ending in ": " marks where libav's own reason follows; the test then checks that a
  // reason is there, whatever its words.
  return {
      {"MissingInput", renderOf("@missing.bmp"), 1,
       "cannot read @missing.bmp: No such file or directory"},
      {"FolderAsInput", renderOf("@folder.png"), 1, "cannot read @folder.png: it is a folder"},
      // libav's reasons, in its words, after the file's name.
      {"TruncatedBmp", renderOf("@truncated.bmp"), 1, "@truncated.bmp: "},
      {"CorruptBmp", renderOf("@corrupt.bmp"), 1, "@corrupt.bmp: "},
      {"EmptyBmp", renderOf("@empty.bmp"), 1,
       "@empty.bmp: not a picture or a video libav can read"},
      {"WidthZero", renderOf("@width0.bmp"), 1, "@width0.bmp: "},
      {"HeightZero", renderOf("@height0.bmp"), 1, "@height0.bmp: "},
      {"HeightBeyondSign", renderOf("@height-min.bmp"), 1,
       "@height-min.bmp: too large: 4 x 2147483648 pixels"},
      {"SizeOverflows", renderOf("@huge.bmp"), 1,
       "@huge.bmp: too large: 2147483647 x 2147483647 pixels, more than the 134217728 the host "
       "takes"},
      {"TruncatedPng", renderOf("@truncated.png"), 1, "@truncated.png: "},
      {"CorruptPng", renderOf("@corrupt.png"), 1, "@corrupt.png: "},
      {"JpegHeaderOnly", renderOf("@header-only.jpg"), 1, "@header-only.jpg: "},
      {"TruncatedJpeg", renderOf("@truncated.jpg"), 1, "@truncated.jpg: "},
      // Refused from the header, before the pixels are decoded.
      {"DecompressionBomb", renderOf("@bomb.png"), 1,
       "@bomb.png: too large: 30000 x 30000 pixels, more than the 134217728 the host takes "
       "(--max-pixels raises the limit)"},
      {"JpegSizeFieldBomb", renderOf("@size-field-bomb.jpg"), 1,
       "@size-field-bomb.jpg: too large: 26000 x 26000 pixels, more than the 134217728 the host "
       "takes"},
      // A 1 x 1 picture whose data would inflate to 256 MiB is refused before
      // any of it is inflated.
      {"PngInflateBomb", renderOf("@inflate-bomb.png"), 1,
       "@inflate-bomb.png: its pixel data is 1690864 bytes compressed, more than a 1 x 1 picture "
       "can need"},
      {"OverThePixelBudget", renderOf("@over-budget.png"), 1,
       "@over-budget.png: too large: 12000 x 12000 pixels, more than the 134217728 the host takes "
       "(--max-pixels raises the limit)"},
      {"OverALowerBudget", renderOf("@good.bmp", {"--max-pixels", "191"}), 1,
       "@good.bmp: too large: 16 x 12 pixels, more than the 191 the host takes"},
      {"BudgetBeyondTheFrameInterface", renderOf("@good.bmp", {"--max-pixels", "715827883"}), 2,
       "--max-pixels: Value 715827883 not in range"},
      {"PictureToGif",
       {"render", "SundBlue", "@good.bmp", "-o", "@out.gif"},
       2,
       "cannot write @out.gif: pictures are written as .bmp, .png, .tif, .jpg, .webp, .ppm, .tga"},
      {"RangeOfAPicture",
       {"render", "SundBlue", "@good.bmp", "-o", "@out.png", "--range", "0:1"},
       2,
       "--range applies to a video or a picture sequence"},
      {"PictureToASequenceOfAFormatNotWritten",
       {"render", "SundBlue", "@good.bmp", "-o", "@out_%04d.gif"},
       2,
       "cannot write @out_%04d.gif: pictures are written as"},
      {"KeySyntax", renderOf("@good.bmp", {"--key", "0:0"}), 2,
       "bad --key \"0:0\": expected POS:MODE:LEVEL or POS"},
      {"KeyNotANumber", renderOf("@good.bmp", {"--key", "0:zero:10"}), 2,
       "bad --key \"0:zero:10\": mode \"zero\" is not an integer"},
      {"KeysNotAscending", renderOf("@good.bmp", {"--key", "9:0:70", "--key", "0:0:10"}), 2,
       "bad --key \"0:0:10\": key positions must ascend (0 follows 9)"},
      {"ModeBeyondInt32", renderOf("@good.bmp", {"--key", "0:2147483648:10"}), 2,
       "mode \"2147483648\" is outside the 32-bit integer range"},
      {"LevelBeyondInt32", renderOf("@good.bmp", {"--key", "0:0:-2147483649"}), 2,
       "level \"-2147483649\" is outside the 32-bit integer range"},
      {"PositionBeyondInt32", renderOf("@good.bmp", {"--position", "3000000000"}), 2, "--position"},
      {"ModuleMissing",
       {"render", "SundPurple", "@good.bmp", "-o", "@out.png"},
       1,
       "module not found: "},
      {"ModuleNotALibrary",
       {"render", "@not-a-module.vft", "@good.bmp", "-o", "@out.png"},
       1,
       "cannot load @not-a-module.vft"},
      {"ModuleWithoutExports",
       {"render", ExecutableDirectory() + "libVft32.so", "@good.bmp", "-o", "@out.png"},
       1,
       "libVft32.so is not a Sundermark plug-in (it lacks vfExpress, vfAction or vfGetInfo)"},
      {"FilmKeysNotAscending",
       {"film", "SundRed", "-o", "@out.png", "--key", "3", "--key", "3"},
       2,
       "key positions must ascend"},
      {"ParamsBadKey", {"params", "SundRed", "--key", "x"}, 2, "position \"x\" is not an integer"},
      {"UnknownCommand", {"paint", "SundRed"}, 2, "unknown command \"paint\""},
      {"FilmBegunWithAnotherMode",
       {"film", "SundRed", "-o", "@out.png", "--key", "0:1:10", "--key", "9:0:70"},
       1,
       "Sundermark Red: the preview film failed: the first key's mode is 1, and the module films "
       "only jobs begun with mode 0"},
      // A failure late in a command leaves none of its outputs, and an output
      // that existed before stays as it was.
      {"FilmFramesIntoAFile",
       {"film", "SundRed", "-o", "@out.png", "--frames", "@good.bmp/frames"},
       1,
       "cannot write @good.bmp/frames/frame-000.png"},
      {"FilmFramesIntoAFileOverAnOldSheet",
       {"film", "SundRed", "-o", "@previous.png", "--frames", "@good.bmp/frames"},
       1,
       "cannot write @good.bmp/frames/frame-000.png"},
      {"ParamsLogUnwritable",
       {"render", "SundRed", "@good.bmp", "-o", "@previous.png", "--params-log",
        "@missing/log.txt"},
       1,
       "cannot write @missing/log.txt: No such file or directory"},
      // Numbers are decimal only.
      {"PositionInHex", renderOf("@good.bmp", {"--position", "0x10"}), 2,
       "--position: \"0x10\" is not a decimal integer"},
      {"PositionInBinary", renderOf("@good.bmp", {"--position", "0b11"}), 2,
       "--position: \"0b11\" is not a decimal integer"},
      {"JobsInHex", renderOf("@good.bmp", {"--jobs", "0x4"}), 2,
       "--jobs: \"0x4\" is not a decimal integer"},
      {"MaxPixelsWithExponent", renderOf("@good.bmp", {"--max-pixels", "1e6"}), 2,
       "--max-pixels: \"1e6\" is not a decimal integer"},
      {"FilmCountInHex",
       {"film", "SundRed", "-o", "@out.png", "--count", "0x10"},
       2,
       "--count: \"0x10\" is not a decimal integer"},
      {"ParamsFramesInHex",
       {"params", "SundRed", "--frames", "0x10"},
       2,
       "--frames: \"0x10\" is not a decimal integer"},
      {"ParamsFramesEmptySign",
       {"params", "SundRed", "--frames", "-"},
       2,
       "--frames: \"-\" is not a decimal integer"},
      // Only regular files are read: a pipe without a writer would block, a
      // device may never end.
      {"FifoWithoutWriter", renderOf("@fifo.png"), 1,
       "cannot read @fifo.png: it is a pipe; vfhost reads pictures and videos from regular files"},
      {"EndlessDevice", renderOf("/dev/zero"), 1, "cannot read /dev/zero: it is a device"},
      {"FilmFromEndlessDevice",
       {"film", "SundRed", "-o", "@out.png", "--input", "/dev/zero"},
       1,
       "cannot read /dev/zero: it is a device"},
      {"FilmFromFifo",
       {"film", "SundRed", "-o", "@out.png", "--input", "@fifo.png"},
       1,
       "cannot read @fifo.png: it is a pipe"},
      // No command writes over a file it reads or over another of its outputs,
      // however the two names are spelled.
      {"RenderPngOverItself",
       {"render", "SundRed", "@good.png", "-o", "@good.png"},
       2,
       "the output @good.png would replace the input @good.png"},
      {"RenderBmpOverItself",
       {"render", "SundRed", "@good.bmp", "-o", "@good.bmp"},
       2,
       "the output @good.bmp would replace the input @good.bmp"},
      {"RenderOverAnotherSpelling",
       {"render", "SundRed", "@good.bmp", "-o", "@folder.png/../good.bmp"},
       2,
       "would replace the input @good.bmp"},
      {"RenderOverAHardLink",
       {"render", "SundRed", "@good.png", "-o", "@hard-link.png"},
       2,
       "the output @hard-link.png would replace the input @good.png"},
      {"RenderOverASymlink",
       {"render", "SundRed", "@symlink.bmp", "-o", "@good.bmp"},
       2,
       "the output @good.bmp would replace the input @symlink.bmp"},
      {"ParamsLogOverTheInput", renderOf("@good.bmp", {"--params-log", "@good.bmp"}), 2,
       "the output @good.bmp would replace the input @good.bmp"},
      {"ParamsLogOverTheOutput", renderOf("@good.bmp", {"--params-log", "@out.png"}), 2,
       "@out.png is named for two outputs"},
      // A sequence pattern stands for every file it names.
      {"SequenceOverItsInputSpelledAnotherWay",
       {"render", "SundRed", "@frame-%03d.png", "-o", "@frame-%3d.png"},
       2,
       "the output @frame-%3d.png would replace the input @frame-%03d.png"},
      {"SequenceOverAHardLinkedSequenceElsewhere",
       {"render", "SundRed", "@frame-%03d.png", "-o", "@linked/frame-%03d.png"},
       2,
       "the output @linked/frame-%03d.png would replace the input @frame-%03d.png"},
      {"PictureOverAFileOfTheInputSequence",
       {"render", "SundRed", "@frame-%03d.png", "-o", "@frame-001.png"},
       2,
       "the output @frame-001.png would replace the input @frame-%03d.png"},
      {"ParamsLogOverAFrameOfTheOutputSequence",
       {"render", "SundRed", "@frame-%03d.png", "-o", "@out-%02d.png", "--params-log",
        "@out-07.png"},
       2,
       "@out-07.png is named for two outputs (@out-%02d.png)"},
      {"FilmOverItsInput",
       {"film", "SundRed", "-o", "@good.png", "--input", "@good.png"},
       2,
       "the output @good.png would replace the input @good.png"},
      {"FilmFrameOverItsInput",
       {"film", "SundRed", "-o", "@out.png", "--input", "@frame-001.png", "--frames", "@"},
       2,
       "would replace the input @frame-001.png"},
  };
}

// Replaces every '@' with the scratch folder's path and a slash: "@folder.png/../good.bmp" becomes
// DIR/folder.png/../good.bmp, a lone "@" becomes DIR/, and text without '@', such as /dev/zero,
// stays as it is.
std::string Expand(const std::string& text, const ScratchDir& dir) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '@') {
      out += text[i];
      continue;
    }
    out += dir.path() + "/";
  }
  return out;
}

// Each instance gets one BadInput through GetParam.
class VfhostBadInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(VfhostBadInput, FailsWithOneClearLineAndNoOutput) {
  ScratchDir dir;
  // Every case gets a fresh scratch folder holding all the inputs, so no case sees another's
  // leftovers.
  WriteInputs(dir);
  const std::vector<std::string> before = dir.Files();
  std::vector<std::vector<uint8_t>> contents;
  // Only regular files are read; folders and the pipe get an empty entry so contents stays indexed
  // like before, and opening the pipe, which no writer opens, would block.
  for (const std::string& name : before)
    contents.push_back(std::filesystem::is_regular_file(dir / name) ? ReadBytes(dir / name)
                                                                    : std::vector<uint8_t>());
  std::vector<std::string> args;
  for (const std::string& arg : GetParam().args) args.push_back(Expand(arg, dir));
  const VfhostRun run = RunVfhost(args);
  EXPECT_EQ(run.status, GetParam().status);
  const std::vector<std::string> lines = Lines(run.err);
  // Exactly one line, asserted before its contents so lines[0] below exists.
  ASSERT_EQ(lines.size(), 1u) << run.err;
  // rfind at 0 is a starts-with test: the line must begin with "vfhost: ".
  EXPECT_EQ(lines[0].rfind("vfhost: ", 0), 0u) << lines[0];
  const std::string message = Expand(GetParam().message, dir);
  EXPECT_NE(lines[0].find(message), std::string::npos) << lines[0];
  // A message that ends where the reason begins: libav's reason follows.
  if (message.compare(message.size() - 2, 2, ": ") == 0) {
    EXPECT_TRUE(NamesWhereWithAReason(lines[0], message));
  }
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(dir.Files(), before);  // no output, no temporary file left behind
  // The bytes of every file that was there must be unchanged, which covers previous.png and each
  // input an output could have replaced.
  for (size_t i = 0; i < before.size(); ++i)
    if (std::filesystem::is_regular_file(dir / before[i])) {
      EXPECT_EQ(ReadBytes(dir / before[i]), contents[i]) << before[i] << " changed";
    }
}

// The case names become the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, VfhostBadInput, ::testing::ValuesIn(BadInputs()),
                         [](const auto& c) { return std::string(c.param.name); });

}  // namespace
