// vfhost on pictures of every kind libav reads and on picture sequences:
// lossless files render to the module's matte of exactly their pixels,
// lossy ones to the matte of libavcodec's decode; sequences go to clips and
// back with frame i at position i. Fixtures are made with the ffmpeg
// program (and jpegtran); vfhost itself runs without either on its PATH.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "tests/support/child_process.h"
#include "tests/support/picture_files.h"
#include "tests/support/shared_fixtures.h"
#include "tests/support/vfhost_test_support.h"
#include "tools/common/sequence_names.h"
#include "tools/media/image_io.h"

namespace {

constexpr int32_t kWidth = 61, kHeight = 43;  // odd sizes: padded rows
const std::vector<KeySpec> kKeys = {{0, KeyParams{0, 10}}, {40, KeyParams{0, 90}}};
const std::vector<std::string> kKeyArgs = {"--key", "0:0:10", "--key", "40:0:90"};

// vfhost's environment in these tests: no ffmpeg program anywhere.
std::vector<std::string> WithoutFfmpeg() { return EnvironmentWith("PATH", "/nonexistent"); }

std::string Text(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

Picture ReadOrFail(const std::string& path) {
  Picture picture;
  std::string error;
  EXPECT_TRUE(ReadPicture(path, &picture, &error)) << error;
  return picture;
}

struct PictureKind {
  const char* name;
  const char* file;
  // How the file is made: ffmpeg from the source picture with these
  // arguments, then jpegtran for a progressive JPEG; "fixture" for a file
  // of tests/vfhost/data; "exr" for MakeExr.
  std::vector<std::string> ffmpegArgs;
  bool keepsPixels;  // the file holds exactly the source's 24-bit pixels
};

void PrintTo(const PictureKind& kind, std::ostream* os) { *os << kind.name; }

const PictureKind kKinds[] = {
    {"Png24", "rgb24.png", {"-pix_fmt", "rgb24"}, true},
    {"Png16Bit", "rgb48.png", {"-pix_fmt", "rgb48be"}, true},
    {"PngPalette", "pal8.png", {"-pix_fmt", "pal8"}, false},
    {"PngGrey", "grey.png", {"-pix_fmt", "gray"}, false},
    {"PngGrey16Bit", "grey16.png", {"-pix_fmt", "gray16be"}, false},
    {"PngAlpha", "rgba.png", {"-pix_fmt", "rgba"}, true},
    {"JpegBaseline", "baseline.jpg", {"-q:v", "3"}, false},
    {"JpegProgressive", "progressive.jpg", {"-q:v", "3"}, false},  // jpegtran below
    {"JpegCmyk", "cmyk.jpg", {"fixture"}, false},
    {"Bmp24", "bgr24.bmp", {"-pix_fmt", "bgr24"}, true},
    {"BmpPalette", "pal8.bmp", {"-pix_fmt", "pal8"}, false},
    {"Tiff", "rgb24.tif", {"-pix_fmt", "rgb24"}, true},
    {"Tiff16Bit", "rgb48.tiff", {"-pix_fmt", "rgb48le"}, true},
    {"WebpLossless", "lossless.webp", {"-c:v", "libwebp", "-lossless", "1"}, true},
    {"WebpLossy", "lossy.webp", {"-c:v", "libwebp", "-quality", "80"}, false},
    {"Dpx", "rgb24.dpx", {"-pix_fmt", "rgb24"}, true},
    {"Dpx16Bit", "rgb48.dpx", {"-pix_fmt", "rgb48be"}, true},
    {"Exr", "half.exr", {"exr"}, false},  // written by MakeExr
    {"Tga", "bgr24.tga", {"-pix_fmt", "bgr24"}, true},
    {"Ppm", "rgb24.ppm", {"-pix_fmt", "rgb24"}, true},
    {"Pgm", "grey.pgm", {"-pix_fmt", "gray"}, false},
    {"GifStill", "still.gif", {"-frames:v", "1"}, false},  // a picture, not a video
};

class VfhostPictureKinds : public ::testing::TestWithParam<PictureKind> {};

TEST_P(VfhostPictureKinds, RenderToPngBmpAndTiffAsTheModuleRendersTheirPixels) {
  ScratchDir dir;
  const Picture source = MakeTestPicture(kWidth, kHeight);
  WriteBytes(dir / "source.bmp", EncodeBmp(source));
  const PictureKind& kind = GetParam();
  const std::string input = dir / kind.file;
  if (kind.ffmpegArgs[0] == "fixture") {
    WriteBytes(input, ReadBytes(std::string(VFHOST_TEST_DATA_DIR) + "/" + kind.file));
  } else if (kind.ffmpegArgs[0] == "exr") {
    WriteBytes(input, MakeExr(source));
  } else {
    std::vector<std::string> make = {"ffmpeg", "-v", "error", "-i", dir / "source.bmp"};
    make.insert(make.end(), kind.ffmpegArgs.begin(), kind.ffmpegArgs.end());
    make.push_back(std::string(kind.name) == "JpegProgressive" ? dir / "baseline.jpg" : input);
    MakeSharedOrFail(make);
  }
  if (std::string(kind.name) == "JpegProgressive") {
    const std::string progressive =
        RunOrFail({"jpegtran", "-progressive", "-copy", "none", dir / "baseline.jpg"});
    WriteBytes(input, std::vector<uint8_t>(progressive.begin(), progressive.end()));
  }
  // What the file holds, as libavcodec decodes it through the ffmpeg program.
  const Picture header = ReadOrFail(input);
  const std::vector<Picture> decoded = DecodeWithFfmpeg(input, header.width, header.height);
  ASSERT_EQ(decoded.size(), 1u);
  if (kind.keepsPixels) {
    EXPECT_TRUE(SamePixels(source, decoded[0]));
  }
  const Picture expected = RenderThroughLibrary("SundRed", kKeys, decoded[0], 25);
  for (const char* output : {"out.png", "out.bmp", "out.tif"}) {
    std::vector<std::string> args = {"render",     "SundRed",    input, "-o",
                                     dir / output, "--position", "25"};
    args.insert(args.end(), kKeyArgs.begin(), kKeyArgs.end());
    const VfhostRun run = RunVfhost(args, WithoutFfmpeg());
    ASSERT_EQ(run.status, 0) << output << ": " << run.err;
    EXPECT_TRUE(SamePixels(expected, ReadOrFail(dir / output))) << output;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, VfhostPictureKinds, ::testing::ValuesIn(kKinds),
                         [](const auto& c) { return std::string(c.param.name); });

// An animated GIF is a video: its frames render like a clip's.
TEST(VfhostPictureKindsGif, AnAnimatedGifIsAVideo) {
  ScratchDir dir;
  MakeSharedOrFail({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10",
                    "-frames:v", "5", dir / "anim.gif"});
  const VfhostRun run =
      RunVfhost({"render", "SundBlue", dir / "anim.gif", "-o", dir / "out.mkv", "--vcodec", "ffv1"},
                WithoutFfmpeg());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(DecodeWithFfmpeg(dir / "out.mkv", 64, 48).size(), 5u);
}

// --- sequences ---

// Five different pictures as in_0001.png ... in_0005.png.
std::vector<Picture> WriteSequence(const ScratchDir& dir) {
  std::vector<Picture> pictures;
  for (int i = 0; i < 5; ++i) {
    Picture picture = MakeTestPicture(kWidth + 4 * i, kHeight);
    Picture cut = Picture::Blank(kWidth, kHeight);
    Blit(picture, -2 * i, 0, &cut);
    char name[32];
    std::snprintf(name, sizeof name, "in_%04d.png", i + 1);
    std::string error;
    EXPECT_TRUE(WritePicture(cut, dir / name, &error)) << error;
    pictures.push_back(std::move(cut));
  }
  return pictures;
}

TEST(VfhostSequence, ASequenceBecomesAClipWithFrameIAtPositionI) {
  ScratchDir dir;
  const std::vector<Picture> pictures = WriteSequence(dir);
  std::vector<std::string> args = {"render", "SundRed",       dir / "in_%04d.png",
                                   "-o",     dir / "out.mkv", "--vcodec",
                                   "ffv1",   "--pix-fmt",     "bgr0"};
  args.insert(args.end(), kKeyArgs.begin(), kKeyArgs.end());
  const VfhostRun run = RunVfhost(args, WithoutFfmpeg());
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<Picture> frames = DecodeWithFfmpeg(dir / "out.mkv", kWidth, kHeight);
  ASSERT_EQ(frames.size(), pictures.size());
  for (size_t i = 0; i < frames.size(); ++i)
    EXPECT_TRUE(
        SamePixels(RenderThroughLibrary("SundRed", kKeys, pictures[i], int32_t(i)), frames[i]))
        << "frame " << i;
}

TEST(VfhostSequence, ASequenceBecomesASequenceWithItsNumbers) {
  ScratchDir dir;
  const std::vector<Picture> pictures = WriteSequence(dir);
  std::vector<std::string> args = {"render", "SundGreen", dir / "in_%04d.png", "-o",
                                   dir / "out_%03d.tif"};
  args.insert(args.end(), kKeyArgs.begin(), kKeyArgs.end());
  const VfhostRun run = RunVfhost(args, WithoutFfmpeg());
  ASSERT_EQ(run.status, 0) << run.err;
  for (size_t i = 0; i < pictures.size(); ++i) {
    const std::string name = dir / ("out_00" + std::to_string(i + 1) + ".tif");
    EXPECT_TRUE(SamePixels(RenderThroughLibrary("SundGreen", kKeys, pictures[i], int32_t(i)),
                           ReadOrFail(name)))
        << name;
  }
  EXPECT_FALSE(FileExists(dir / "out_000.tif"));
  EXPECT_FALSE(FileExists(dir / "out_006.tif"));
}

TEST(VfhostSequence, AClipBecomesASequenceFromNumberZero) {
  ScratchDir dir;
  MakeSharedOrFail({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25",
                    "-frames:v", "6", "-c:v", "ffv1", "-pix_fmt", "bgr0", dir / "clip.mkv"});
  const std::vector<Picture> in = DecodeWithFfmpeg(dir / "clip.mkv", 64, 48);
  ASSERT_EQ(in.size(), 6u);
  const VfhostRun run = RunVfhost(
      {"render", "SundBlue", dir / "clip.mkv", "-o", dir / "frame-%02d.png", "--progress"},
      WithoutFfmpeg());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("\n6 frames in "), std::string::npos) << run.err;
  const std::vector<KeySpec> defaults = {{0, std::nullopt}, {5, std::nullopt}};
  for (int32_t i = 0; i < 6; ++i)
    EXPECT_TRUE(SamePixels(RenderThroughLibrary("SundBlue", defaults, in[size_t(i)], i),
                           ReadOrFail(dir / ("frame-0" + std::to_string(i) + ".png"))))
        << "frame " << i;
}

// A damaged file in the middle: one line naming the frame, and none of the
// output files stays.
TEST(VfhostSequence, ADamagedPictureStopsTheSequenceAndLeavesNothing) {
  ScratchDir dir;
  WriteSequence(dir);
  std::vector<uint8_t> third = ReadBytes(dir / "in_0003.png");
  third.resize(third.size() / 2);
  WriteBytes(dir / "in_0003.png", third);
  const std::vector<std::string> before = dir.Files();
  for (const char* output : {"out_%04d.png", "out.mkv"}) {
    std::vector<std::string> args = {"render", "SundBlue", dir / "in_%04d.png", "-o", dir / output};
    // ffv1 takes the odd frame size, which libx264 in yuv420p refuses: the
    // damaged frame must be the only reason to fail, or the two reasons race.
    if (std::string(output) == "out.mkv") args.insert(args.end(), {"--vcodec", "ffv1"});
    const VfhostRun run = RunVfhost(args);
    EXPECT_EQ(run.status, 1) << run.err;
    const std::string named = "vfhost: " + (dir / "in_0003.png") + ": ";
    EXPECT_EQ(run.err.rfind(named, 0), 0u) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_TRUE(NamesWhereWithAReason(run.err, named));
    EXPECT_EQ(dir.Files(), before) << output;
  }
  const VfhostRun missing =
      RunVfhost({"render", "SundBlue", dir / "none_%04d.png", "-o", dir / "out.mkv"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "vfhost: " + (dir / "none_%04d.png") +
                             ": no file of the sequence (none in " + dir.path() +
                             " is named like it)\n");
}

// A film scan's plate: 30 frames numbered from 1001, 64 x 48, each frame
// different.
void WritePlate(const ScratchDir& dir) {
  MakeSharedOrFail({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=24",
                    "-frames:v", "30", "-start_number", "1001", dir / "plate.%04d.png"});
}

std::string Probe(const std::string& path, const std::string& entries) {
  return RunOrFail({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", entries,
                    "-of", "csv=p=0", path});
}

// A sequence starts at its lowest number, or at --start-number, and runs at
// --framerate: a 1001-based plate becomes a 24 fps clip of its 30 frames,
// frame i the file numbered first + i.
TEST(VfhostSequence, APlateStartsAtItsFirstNumberAndRunsAtItsFrameRate) {
  ScratchDir dir;
  WritePlate(dir);
  const std::string plate = dir / "plate.%04d.png";
  const struct {
    std::vector<std::string> args;
    const char* frames;
    const char* rate;
    int firstFile;
  } cases[] = {
      {{"--start-number", "1001", "--framerate", "24"}, "30", "24/1", 1001},
      {{"--framerate", "24"}, "30", "24/1", 1001},  // the lowest number there is
      {{}, "30", "25/1", 1001},
      {{"--start-number", "1011", "--framerate", "30000/1001"}, "20", "30000/1001", 1011},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate + std::string(" from ") + std::to_string(c.firstFile));
    std::vector<std::string> args = {"render",   "SundBlue", plate,       "-o",  dir / "out.mkv",
                                     "--vcodec", "ffv1",     "--pix-fmt", "bgr0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const VfhostRun run = RunVfhost(args, WithoutFfmpeg());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Probe(dir / "out.mkv", "stream=r_frame_rate"), std::string(c.rate) + "\n");
    const std::vector<Picture> frames = DecodeWithFfmpeg(dir / "out.mkv", 64, 48);
    ASSERT_EQ(std::to_string(frames.size()), c.frames);
    const std::vector<KeySpec> keys = {{0, std::nullopt},
                                       {int32_t(1030 - c.firstFile), std::nullopt}};
    for (size_t i = 0; i < frames.size(); i += 7)
      EXPECT_TRUE(
          SamePixels(RenderThroughLibrary("SundBlue", keys,
                                          ReadOrFail(SequenceFileName(plate, c.firstFile + int(i))),
                                          int32_t(i)),
                     frames[i]))
          << "frame " << i;
  }
}

// A missing file inside a sequence is refused by name; with --allow-gaps
// the sequence renders as it is, each file at the position of its number,
// and the gap is said.
TEST(VfhostSequence, AGapIsRefusedOrRenderedAtThePositionsOfTheNumbers) {
  ScratchDir dir;
  WritePlate(dir);
  std::filesystem::remove(dir / "plate.1011.png");
  std::filesystem::remove(dir / "plate.1012.png");
  const std::string plate = dir / "plate.%04d.png";
  const VfhostRun refused = RunVfhost({"render", "SundBlue", plate, "-o", dir / "out.mkv"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "vfhost: " + (dir / "plate.1011.png") + ": missing from the sequence " +
                             plate + ", which goes on to " + (dir / "plate.1030.png") +
                             " (--allow-gaps renders the files there are, each at the position of "
                             "its number)\n");
  EXPECT_FALSE(FileExists(dir / "out.mkv"));
  for (const char* output : {"out.mkv", "out_%04d.png"}) {
    SCOPED_TRACE(output);
    const VfhostRun run = RunVfhost({"render", "SundBlue", plate, "-o", dir / output,
                                     "--allow-gaps", "--params-log", dir / "params.txt"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "vfhost: note: " + plate + ": 2 files are missing, the first " +
                           (dir / "plate.1011.png") +
                           "; the frames keep the positions of their numbers\n");
    const std::string params = Text(dir / "params.txt");
    EXPECT_NE(params.find("\n    9         9 "), std::string::npos) << params;
    EXPECT_EQ(params.find("\n   10 "), std::string::npos) << params;
    EXPECT_NE(params.find("\n   12        12 "), std::string::npos) << params;
  }
  // The clip holds the gap as time: frame 12 at 12 / 25 s.
  const std::string times = Probe(dir / "out.mkv", "packet=pts_time");
  EXPECT_NE(times.find("0.480000"), std::string::npos) << times;
  EXPECT_EQ(times.find("0.400000"), std::string::npos) << times;
  // An output sequence keeps the numbers.
  EXPECT_TRUE(FileExists(dir / "out_1010.png"));
  EXPECT_FALSE(FileExists(dir / "out_1011.png"));
  EXPECT_TRUE(FileExists(dir / "out_1013.png"));
  // A first number that is not there is refused by name.
  const VfhostRun noFirst =
      RunVfhost({"render", "SundBlue", plate, "-o", dir / "none.mkv", "--start-number", "1011"});
  EXPECT_EQ(noFirst.status, 1);
  EXPECT_EQ(noFirst.err, "vfhost: " + (dir / "plate.1011.png") +
                             ": no such file (the sequence's first, by --start-number 1011)\n");
}

// Files a sequence names but cannot read are refused by name before
// anything is written: an empty file (or, with --allow-gaps, it is a gap
// and said so), and numbers past 2^31 - 1, which libav's reader cannot
// count to.
TEST(VfhostSequence, EmptyFilesAndNumbersPastTheLimitAreRefusedByName) {
  ScratchDir dir;
  WritePlate(dir);
  WriteText(dir / "plate.1006.png", "");
  std::filesystem::create_directory(dir / "big");
  for (const char* number : {"2147483646", "2147483647", "2147483648", "2147483649"})
    std::filesystem::copy_file(dir / "plate.1001.png",
                               dir / ("big/p_" + std::string(number) + ".png"));
  std::filesystem::create_directory(dir / "huge");
  std::filesystem::copy_file(dir / "plate.1001.png", dir / "huge/p_3000000000.png");
  const std::string plate = dir / "plate.%04d.png";
  const struct {
    std::string input;
    std::vector<std::string> more;
    int status;
    std::string err;
  } cases[] = {
      {plate,
       {"-o", dir / "out.mkv"},
       1,
       "vfhost: " + dir / "plate.1006.png" + ": empty (0 bytes), in the sequence " + plate +
           ", which goes on to " + dir / "plate.1030.png" +
           " (--allow-gaps renders the files there are, each at the position of its number)\n"},
      {plate,
       {"-o", dir / "out_%04d.png"},
       1,
       "vfhost: " + dir / "plate.1006.png" + ": empty (0 bytes), in the sequence " + plate +
           ", which goes on to " + dir / "plate.1030.png" +
           " (--allow-gaps renders the files there are, each at the position of its number)\n"},
      {dir / "big/p_%d.png",
       {"-o", dir / "out.mkv"},
       1,
       "vfhost: " + dir / "big/p_2147483648.png" +
           ": numbered past 2147483647, the highest number a file of a sequence may have\n"},
      {dir / "huge/p_%d.png",
       {"-o", dir / "out.mkv"},
       1,
       "vfhost: " + dir / "huge/p_3000000000.png" +
           ": numbered past 2147483647, the highest number a file of a sequence may have\n"},
      {dir / "big/p_%d.png",
       {"-o", dir / "out_%d.png", "--start-number", "2147483646", "--range", "0:1"},
       0,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input + " " + c.more[1]);
    const std::vector<std::string> before = dir.Files();
    std::vector<std::string> args = {"render", "SundBlue", c.input};
    args.insert(args.end(), c.more.begin(), c.more.end());
    const VfhostRun run = RunVfhost(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.err, c.err);
    if (c.status != 0) {
      EXPECT_EQ(dir.Files(), before);
    }
  }
  EXPECT_TRUE(FileExists(dir / "out_2147483646.png"));
  // With --allow-gaps the empty file is a gap: every other frame at the
  // position of its number, and a note. So is a damaged file: one cut
  // short, or one that is no picture at all (the decoder's reason between
  // the brackets is libav's).
  for (const char* kind : {"cut", "foreign"}) {
    std::filesystem::create_directory(dir / kind);
    for (int number = 1001; number <= 1030; ++number)
      std::filesystem::copy_file(
          SequenceFileName(plate, number),
          SequenceFileName(dir / (std::string(kind) + "/plate.%04d.png"), number));
  }
  // (The plate's own 1006 is the empty one: its neighbour, cut short.)
  std::vector<uint8_t> cut = ReadBytes(dir / "plate.1005.png");
  cut.resize(cut.size() / 2);
  WriteBytes(dir / "cut/plate.1006.png", cut);
  WriteText(dir / "foreign/plate.1006.png", "not a picture\n");
  const struct {
    std::string folder;
    std::string noteStart, noteEnd;
  } gaps[] = {
      {dir.path(), dir / "plate.1006.png" + " is empty (0 bytes) and left out", ""},
      {dir / "cut", dir / "cut/plate.1006.png" + " is damaged (", ") and left out"},
      {dir / "foreign", dir / "foreign/plate.1006.png" + " is damaged (", ") and left out"},
  };
  for (const auto& gap : gaps) {
    const std::string input = gap.folder + "/plate.%04d.png";
    for (const char* output : {"gaps.mkv", "gaps_%04d.png"}) {
      SCOPED_TRACE(input + " " + output);
      ScratchDir out;
      const VfhostRun run = RunVfhost({"render", "SundBlue", input, "-o", out / output,
                                       "--allow-gaps", "--params-log", out / "params.txt"});
      ASSERT_EQ(run.status, 0) << run.err;
      const std::string start = "vfhost: note: " + input + ": " + gap.noteStart;
      const std::string end = gap.noteEnd + "; the frames keep the positions of their numbers\n";
      EXPECT_EQ(run.err.rfind(start, 0), 0u) << run.err;
      ASSERT_GE(run.err.size(), start.size() + end.size()) << run.err;
      EXPECT_EQ(run.err.substr(run.err.size() - end.size()), end) << run.err;
      EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
      if (gap.noteEnd.empty()) {
        EXPECT_EQ(run.err, start + end);
      }
      const std::string params = Text(out / "params.txt");
      EXPECT_NE(params.find("\n    4         4 "), std::string::npos) << params;
      EXPECT_EQ(params.find("\n    5 "), std::string::npos) << params;
      EXPECT_NE(params.find("\n    6         6 "), std::string::npos) << params;
      EXPECT_NE(params.find("\n   29        29 "), std::string::npos) << params;
      if (std::string(output) == "gaps.mkv") {
        EXPECT_EQ(RunOrFail({"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                             "stream=nb_read_packets", "-of", "csv=p=0", out / output}),
                  "29\n");
      } else {
        EXPECT_TRUE(FileExists(out / "gaps_1005.png"));
        EXPECT_FALSE(FileExists(out / "gaps_1006.png"));
        EXPECT_TRUE(FileExists(out / "gaps_1030.png"));
      }
    }
  }
  // Without it, the damaged file is refused by name and nothing is written.
  for (const char* kind : {"cut", "foreign"}) {
    SCOPED_TRACE(kind);
    ScratchDir out;
    const VfhostRun run =
        RunVfhost({"render", "SundBlue", dir / (std::string(kind) + "/plate.%04d.png"), "-o",
                   out / "out.mkv"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("vfhost: " + (dir / (std::string(kind) + "/plate.1006.png")) + ": ", 0),
              0u)
        << run.err;
    EXPECT_EQ(out.Files(), std::vector<std::string>{});
  }
}

// A clip becomes a sequence numbered from --start-number; a single picture
// becomes the one file of a sequence.
TEST(VfhostSequence, OutputSequencesStartAtTheStartNumber) {
  ScratchDir dir;
  MakeSharedOrFail({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25",
                    "-frames:v", "3", "-c:v", "ffv1", dir / "clip.mkv"});
  MakeSharedOrFail({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=64x48",
                    "-frames:v", "1", dir / "still.png"});
  const struct {
    const char* input;
    std::vector<std::string> more;
    std::vector<std::string> files;
  } cases[] = {
      {"clip.mkv", {"--start-number", "100"}, {"f_100.png", "f_101.png", "f_102.png"}},
      {"clip.mkv", {}, {"f_000.png", "f_001.png", "f_002.png"}},
      {"still.png", {}, {"f_000.png"}},
      {"still.png", {"--start-number", "7"}, {"f_007.png"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    ScratchDir out;
    std::vector<std::string> args = {"render", "SundBlue", dir / c.input, "-o", out / "f_%03d.png"};
    args.insert(args.end(), c.more.begin(), c.more.end());
    const VfhostRun run = RunVfhost(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(out.Files(), c.files);
  }
  // The picture's file is its render.
  ScratchDir out;
  ASSERT_EQ(RunVfhost({"render", "SundBlue", dir / "still.png", "-o", out / "p_%02d.bmp"}).status,
            0);
  ASSERT_EQ(RunVfhost({"render", "SundBlue", dir / "still.png", "-o", out / "p.bmp"}).status, 0);
  EXPECT_EQ(ReadBytes(out / "p_00.bmp"), ReadBytes(out / "p.bmp"));
}

}  // namespace

// --- memory running out ---

// Whatever the limit, a render either succeeds or fails with one line and
// exit 1: memory running out at any allocation is a reason, not an abort.
TEST(VfhostOutOfMemory, EveryAddressSpaceLimitEndsInOneLineOrSuccess) {
  if (kUnderMemorySanitizer) GTEST_SKIP() << "address space limits do not apply under a sanitizer";
  ScratchDir dir;
  MakeSharedOrFail({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "color=c=red:s=8000x8000",
                    "-frames:v", "1", dir / "big.png"});
  for (int megabytes = 300; megabytes <= 1000; megabytes += 100) {
    SCOPED_TRACE(std::to_string(megabytes) + " MB");
    const CapturedRun run =
        RunCaptured({"/bin/sh", "-c",
                     "ulimit -v " + std::to_string(megabytes * 1024) + " && exec \"$0\" \"$@\"",
                     VfhostPath(), "render", "SundRed", dir / "big.png", "-o", dir / "out.png"});
    ASSERT_TRUE(run.started);
    if (run.status == 0) continue;
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.err.rfind("vfhost: ", 0), 0u) << run.err;
    EXPECT_FALSE(FileExists(dir / "out.png"));
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"big.png"});
  }
}

// An encoder library that cannot open under a memory limit says only that
// something failed in it: vfhost adds that memory may have run short, and
// what limits it.
TEST(VfhostOutOfMemory, AnEncoderThatCannotOpenMayBeShortOfMemory) {
  if (kUnderMemorySanitizer) GTEST_SKIP() << "address space limits do not apply under a sanitizer";
  ScratchDir dir;
  MakeSharedOrFail({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25",
                    "-frames:v", "3", "-c:v", "mpeg4", dir / "hd.mp4"});
  int memoryNamed = 0;
  for (int megabytes = 300; megabytes <= 1000; megabytes += 100) {
    SCOPED_TRACE(std::to_string(megabytes) + " MB");
    const CapturedRun run =
        RunCaptured({"/bin/sh", "-c",
                     "ulimit -v " + std::to_string(megabytes * 1024) + " && exec \"$0\" \"$@\"",
                     VfhostPath(), "render", "SundRed", dir / "hd.mp4", "-o", dir / "out.mp4"});
    ASSERT_TRUE(run.started);
    if (run.status == 0) continue;
    EXPECT_EQ(run.status, 1) << run.err;
    // A library may say a line of its own before; ours is one.
    std::vector<std::string> ours;
    std::istringstream lines(run.err);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("vfhost: ", 0) == 0) ours.push_back(line);
    ASSERT_EQ(ours.size(), 1u) << run.err;
    if (ours[0].find("Generic error in an external library") != std::string::npos) {
      EXPECT_NE(ours[0].find("; it may have run out of memory under the address-space limit "
                             "(ulimit -v))"),
                std::string::npos)
          << ours[0];
      ++memoryNamed;
    }
    EXPECT_FALSE(FileExists(dir / "out.mp4"));
  }
  EXPECT_GT(memoryNamed, 0) << "no limit made libx264 fail to open";
}

// --- what a picture render holds ---

namespace {

// The most vfhost had resident, in KiB, rendering `input` to `output`.
int64_t PeakResidentKb(const std::string& input, const std::string& output) {
  const CapturedRun run =
      RunCaptured({VfhostPath(), "render", "SundBlue", input, "-o", output}, WithoutFfmpeg());
  EXPECT_TRUE(run.started) << run.startError;
  EXPECT_EQ(run.status, 0) << run.err;
  return run.peakResidentKb;
}

}  // namespace

// A picture render takes frames of the picture's size for the decoder, the
// source, the result and the encoder's own needs, and no copies besides:
// what it holds beyond a tiny picture's render stays within a few frames.
// (Before, the source lived on while the result was encoded, the result
// was copied to give the converter room, and a BMP was assembled in memory
// before it was written: a frame or two more each.)
TEST(VfhostPictureMemory, ARenderHoldsOnlyTheFramesItNeeds) {
  if (kUnderMemorySanitizer)
    GTEST_SKIP() << "resident sizes under a sanitizer include its shadow memory";
  ScratchDir dir;
  constexpr int kSide = 3072;
  MakeSharedOrFail({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                    "testsrc2=size=" + std::to_string(kSide) + "x" + std::to_string(kSide),
                    "-frames:v", "1", dir / "big.png"});
  MakeSharedOrFail({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=16x16",
                    "-frames:v", "1", dir / "tiny.png"});
  const double frameKb = double(kSide) * kSide * 3 / 1024;
  const struct {
    const char* extension;
    double frames;  // measured before: 3.2, 4.2 and 4.3
  } cases[] = {{"bmp", 2.5}, {"ppm", 3.5}, {"png", 3.7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extension);
    const std::string extension = std::string(".") + c.extension;
    const int64_t base = PeakResidentKb(dir / "tiny.png", dir / ("tiny-out" + extension));
    const int64_t peak = PeakResidentKb(dir / "big.png", dir / ("big-out" + extension));
    EXPECT_LT(double(peak - base), c.frames * frameKb)
        << "held " << double(peak - base) / frameKb << " frames";
  }
}

// A picture whose render (or film) would need more memory than the
// address-space limit leaves is refused from its header, before a frame is
// allocated, with the need and the limit named (before, it ran into the
// limit and said only that memory ran out).
TEST(VfhostPictureMemory, APictureTooLargeForTheLimitIsRefusedWithTheNeed) {
  if (kUnderMemorySanitizer) GTEST_SKIP() << "address space limits do not apply under a sanitizer";
  ScratchDir dir;
  MakeSharedOrFail({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=red:s=6144x6144",
                    "-frames:v", "1", dir / "big.png"});
  // 108 MiB frames: a render to PNG needs about 426 MB, a film about 291 MB,
  // beside what vfhost has mapped before it reads the picture.
  const std::vector<std::vector<std::string>> commands = {
      {"render", "SundRed", dir / "big.png", "-o", dir / "out.png"},
      {"film", "SundRed", "--input", dir / "big.png", "-o", dir / "out.png"},
  };
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command[0]);
    std::vector<std::string> argv = {"/bin/sh", "-c", "ulimit -v 320000 && exec \"$0\" \"$@\"",
                                     VfhostPath()};
    argv.insert(argv.end(), command.begin(), command.end());
    const CapturedRun run = RunCaptured(argv);
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.status, 1) << run.err;
    const std::string prefix = "vfhost: " + (dir / "big.png") +
                               ": too large for the memory at hand: 6144 x 6144 pixels need about ";
    EXPECT_EQ(run.err.rfind(prefix, 0), 0u) << run.err;
    EXPECT_NE(run.err.find(" MB that the address-space limit (ulimit -v) allows\n"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"big.png"});
  }
}
