// vfhost on video, end to end in one process: every frame as the module
// renders it through the library, the parameters of every frame, the sound
// copied packet for packet, output independent of the number of render
// jobs, and failures. The ffmpeg program only makes and checks the clips.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/shared_fixtures.h"
#include "tests/support/vfhost_test_support.h"
#include "tools/common/sequence_names.h"
#include "tools/media/media_input.h"

namespace {

constexpr int32_t kWidth = 98, kHeight = 66;  // 294-byte rows: our frames need padding
constexpr int32_t kFrames = 30;

// Decoded frames of a clip.
std::vector<Picture> DecodeFrames(const std::string& path) {
  return DecodeWithFfmpeg(path, kWidth, kHeight);
}

// The kinds of a file's streams, a line each. ffprobe lists an MPEG-TS
// program's streams again, and how it separates the program's part differs
// between versions (5.1: "video," and an empty line; 7.1: "video,"): the
// empty lines and the commas are left out.
std::string StreamTypes(const std::string& path) {
  const CapturedRun run = RunCaptured(
      {"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", path});
  EXPECT_EQ(run.status, 0) << run.err;
  std::string types;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    while (!line.empty() && line.back() == ',') line.pop_back();
    if (!line.empty()) types += line + "\n";
  }
  return types;
}

std::string Text(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class VfhostVideo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    clips_ = new ScratchDir;
    // A lossless RGB clip with sound: what vfhost decodes is exactly what
    // the test decodes.
    const CapturedRun made = MakeShared(
        {"ffmpeg",
         "-v",
         "error",
         "-f",
         "lavfi",
         "-i",
         "testsrc2=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) + ":rate=25",
         "-f",
         "lavfi",
         "-i",
         "sine=frequency=440:duration=1.2",
         "-frames:v",
         std::to_string(kFrames),
         "-c:v",
         "ffv1",
         "-pix_fmt",
         "bgr0",
         "-c:a",
         "aac",
         Clip()});
    ready_ = made.started && made.status == 0;
    setupError_ = made.started ? made.err : made.startError + " (./run.sh test installs ffmpeg)";
  }
  static void TearDownTestSuite() { delete clips_; }
  void SetUp() override { ASSERT_TRUE(ready_) << "cannot make the test clip: " << setupError_; }

  static std::string Clip() { return *clips_ / "clip.mkv"; }

  static ScratchDir* clips_;
  static bool ready_;
  static std::string setupError_;
};

ScratchDir* VfhostVideo::clips_ = nullptr;
bool VfhostVideo::ready_ = false;
std::string VfhostVideo::setupError_;

const std::vector<std::string> kLossless = {"--vcodec", "ffv1", "--pix-fmt", "bgr0"};

TEST_F(VfhostVideo, EveryFrameIsTheModulesRenderAtItsPosition) {
  ScratchDir dir;
  std::vector<std::string> args = {
      "render", "SundGreen", Clip(),   "-o", dir / "out.mkv", "--key",           "4:0:10",
      "--key",  "20:0:70",   "--jobs", "3",  "--params-log",  dir / "params.txt"};
  args.insert(args.end(), kLossless.begin(), kLossless.end());
  const VfhostRun run = RunVfhost(args);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");  // no progress line: not a terminal, no --progress

  const std::vector<Picture> in = DecodeFrames(Clip());
  const std::vector<Picture> out = DecodeFrames(dir / "out.mkv");
  ASSERT_EQ(in.size(), size_t(kFrames));
  ASSERT_EQ(out.size(), in.size());
  const std::vector<KeySpec> keys = {{4, KeyParams{0, 10}}, {20, KeyParams{0, 70}}};
  for (int32_t frame = 0; frame < kFrames; ++frame)
    EXPECT_TRUE(SamePixels(RenderThroughLibrary("SundGreen", keys, in[size_t(frame)], frame),
                           out[size_t(frame)]))
        << "frame " << frame;
  EXPECT_EQ(StreamTypes(dir / "out.mkv"), "video\naudio\n");

  // The parameters of every frame are those `params` prints for the keys:
  // held before the first key and after the last, interpolated between.
  const VfhostRun params =
      RunVfhost({"params", "SundGreen", "--key", "4:0:10", "--key", "20:0:70", "--frames", "30"});
  ASSERT_EQ(params.status, 0) << params.err;
  EXPECT_EQ(Text(dir / "params.txt"), params.out);
  const std::vector<std::string> rows = Lines(params.out);
  ASSERT_EQ(rows.size(), size_t(kFrames) + 1);
  EXPECT_EQ(rows[1], "    0         4     0     10");
  EXPECT_EQ(rows[5], "    4         4     0     10");
  EXPECT_EQ(rows[13], "   12        12     0     40");
  EXPECT_EQ(rows[21], "   20        20     0     70");
  EXPECT_EQ(rows[30], "   29        20     0     70");
}

TEST_F(VfhostVideo, WithoutKeysTheDefaultsSpanTheClip) {
  ScratchDir dir;
  const VfhostRun run = RunVfhost(
      {"render", "SundBlue", Clip(), "-o", dir / "out.mkv", "--params-log", dir / "params.txt"});
  ASSERT_EQ(run.status, 0) << run.err;
  const VfhostRun params = RunVfhost({"params", "SundBlue", "--frames", "30"});
  EXPECT_EQ(Text(dir / "params.txt"), params.out);
  const std::vector<std::string> rows = Lines(params.out);
  ASSERT_EQ(rows.size(), size_t(kFrames) + 1);
  EXPECT_EQ(rows[1], "    0         0     0     10");
  EXPECT_EQ(rows[30], "   29        29     0     70");
}

TEST_F(VfhostVideo, TheNumberOfJobsDoesNotChangeTheFile) {
  const std::vector<std::vector<std::string>> outputs = {{"ffv1.mkv", "--vcodec", "ffv1"},
                                                         {"default.mp4"}};
  for (const auto& output : outputs) {
    ScratchDir dir;
    for (const char* jobs : {"1", "4"}) {
      std::vector<std::string> args = {
          "render", "SundRed", Clip(), "-o", dir / (std::string(jobs) + "-" + output[0]),
          "--jobs", jobs};
      args.insert(args.end(), output.begin() + 1, output.end());
      const VfhostRun run = RunVfhost(args);
      ASSERT_EQ(run.status, 0) << run.err;
    }
    const std::vector<uint8_t> one = ReadBytes(dir / ("1-" + output[0]));
    EXPECT_GT(one.size(), 1000u);
    EXPECT_TRUE(one == ReadBytes(dir / ("4-" + output[0]))) << output[0];
  }
}

// The sound's packets, as ffmpeg hashes them.
std::string SoundPackets(const std::string& path) {
  return RunOrFail(
      {"ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-c", "copy", "-f", "md5", "-"});
}

TEST_F(VfhostVideo, SoundIsCopiedPacketForPacketOrDropped) {
  ScratchDir dir;
  // No ffmpeg program on vfhost's PATH: everything runs in its own process.
  const VfhostRun run = RunVfhost({"render", "SundBlue", Clip(), "-o", dir / "with.mp4"},
                                  EnvironmentWith("PATH", "/nonexistent"));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(StreamTypes(dir / "with.mp4"), "video\naudio\n");
  const std::string sound = SoundPackets(Clip());
  EXPECT_EQ(sound.rfind("MD5=", 0), 0u) << sound;
  EXPECT_EQ(SoundPackets(dir / "with.mp4"), sound);
  ASSERT_EQ(RunVfhost({"render", "SundBlue", Clip(), "-o", dir / "without.mp4", "--audio", "drop"})
                .status,
            0);
  EXPECT_EQ(StreamTypes(dir / "without.mp4"), "video\n");
}

TEST_F(VfhostVideo, ProgressLineOnRequest) {
  ScratchDir dir;
  const VfhostRun run =
      RunVfhost({"render", "SundBlue", Clip(), "-o", dir / "out.mkv", "--progress", "--jobs", "2"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.err);
  ASSERT_GE(lines.size(), 2u) << run.err;
  EXPECT_EQ(lines[0].rfind("frame ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("/30  "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(" fps  "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(" left"), std::string::npos) << lines[0];
  EXPECT_EQ(lines.back().rfind("30 frames in ", 0), 0u) << lines.back();
}

// --range renders the frames it names, each at its own position (the keys
// and the log are the whole clip's) and its own time, with the sound of
// their span.
TEST_F(VfhostVideo, ARangeRendersItsFramesAtTheirOwnPositionsAndTimes) {
  ScratchDir dir;
  std::vector<std::string> args = {"render", "SundGreen",       Clip(),
                                   "-o",     dir / "range.mkv", "--range",
                                   "5:12",   "--params-log",    dir / "params.txt"};
  args.insert(args.end(), kLossless.begin(), kLossless.end());
  const VfhostRun run = RunVfhost(args);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::vector<Picture> in = DecodeFrames(Clip());
  const std::vector<Picture> out = DecodeFrames(dir / "range.mkv");
  ASSERT_EQ(out.size(), 7u);
  const std::vector<KeySpec> keys = {{0, std::nullopt}, {kFrames - 1, std::nullopt}};
  for (int32_t i = 0; i < 7; ++i)
    EXPECT_TRUE(SamePixels(RenderThroughLibrary("SundGreen", keys, in[size_t(5 + i)], 5 + i),
                           out[size_t(i)]))
        << "frame " << 5 + i;
  // The rows of the whole clip's table for frames 5 to 11.
  const std::vector<std::string> whole =
      Lines(RunVfhost({"params", "SundGreen", "--frames", std::to_string(kFrames)}).out);
  std::vector<std::string> expected = {whole[0]};
  expected.insert(expected.end(), whole.begin() + 6, whole.begin() + 13);
  EXPECT_EQ(Lines(Text(dir / "params.txt")), expected);
  // Frames 5 to 11 at their times in the clip counted from frame 5's (a
  // piece starts at 0, as a cut does), the sound from frame 5's time to
  // frame 12's.
  auto times = [](const std::string& path, const char* stream) {
    std::vector<double> found;
    for (const std::string& line :
         Lines(RunOrFail({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                          "packet=pts_time", "-of", "csv=p=0", path})))
      if (!line.empty()) found.push_back(std::stod(line));
    std::sort(found.begin(), found.end());
    return found;
  };
  std::vector<double> clipTimes = times(Clip(), "v");
  const std::vector<double> rangeTimes = times(dir / "range.mkv", "v");
  ASSERT_EQ(clipTimes.size(), size_t(kFrames));
  const double start = clipTimes[5];
  for (double& time : clipTimes) time -= start;
  ASSERT_EQ(rangeTimes.size(), 7u);
  for (size_t i = 0; i < rangeTimes.size(); ++i)
    EXPECT_NEAR(rangeTimes[i], clipTimes[5 + i], 1e-6) << "frame " << 5 + i;
  const std::vector<double> sound = times(dir / "range.mkv", "a");
  ASSERT_FALSE(sound.empty());
  EXPECT_GE(sound.front(), clipTimes[5] - 1e-6);
  EXPECT_LT(sound.back(), clipTimes[12]);
  EXPECT_LT(sound.front(), clipTimes[5] + 0.03);  // none missing: AAC packets last 23 ms
  EXPECT_GT(sound.back(), clipTimes[12] - 0.03);
  // A range past the clip's end says where the clip ends.
  const VfhostRun past =
      RunVfhost({"render", "SundGreen", Clip(), "-o", dir / "past.mkv", "--range", "25:40"});
  ASSERT_EQ(past.status, 0) << past.err;
  EXPECT_EQ(past.err,
            "vfhost: note: " + Clip() + " ends at frame 29, before the end of --range 25:40\n");
  const VfhostRun beyond =
      RunVfhost({"render", "SundGreen", Clip(), "-o", dir / "beyond.mkv", "--range", "40:50"});
  EXPECT_EQ(beyond.status, 1);
  EXPECT_EQ(beyond.err,
            "vfhost: " + Clip() + ": no frame at positions 40 to 49 (it has 30 frames)\n");
}

// A render farm renders a long clip in pieces, one --range each, and joins
// them with libav's concat demuxer: the joined clip is the whole render,
// frame for frame and sound packet for sound packet.
TEST_F(VfhostVideo, PiecesRenderedByRangesJoinIntoTheWholeRender) {
  ScratchDir dir;
  auto render = [&](const std::string& output, const std::vector<std::string>& more) {
    std::vector<std::string> args = {"render", "SundRed", Clip(), "-o", dir / output};
    args.insert(args.end(), kLossless.begin(), kLossless.end());
    args.insert(args.end(), more.begin(), more.end());
    const VfhostRun run = RunVfhost(args);
    EXPECT_EQ(run.status, 0) << run.err;
  };
  render("whole.mkv", {});
  render("piece0.mkv", {"--range", "0:11"});
  render("piece1.mkv", {"--range", "11:23"});
  render("piece2.mkv", {"--range", "23:30"});
  WriteText(dir / "pieces.txt", "file 'piece0.mkv'\nfile 'piece1.mkv'\nfile 'piece2.mkv'\n");
  RunOrFail({"ffmpeg", "-v", "error", "-f", "concat", "-i", dir / "pieces.txt", "-c", "copy",
             dir / "joined.mkv"});
  const std::vector<Picture> whole = DecodeFrames(dir / "whole.mkv");
  const std::vector<Picture> joined = DecodeFrames(dir / "joined.mkv");
  ASSERT_EQ(whole.size(), size_t(kFrames));
  ASSERT_EQ(joined.size(), whole.size());
  for (size_t i = 0; i < whole.size(); ++i) EXPECT_TRUE(SamePixels(whole[i], joined[i])) << i;
  EXPECT_EQ(SoundPackets(dir / "joined.mkv"), SoundPackets(dir / "whole.mkv"));
}

// --- bad video input and failures ---

struct BadVideo {
  const char* name;
  std::vector<std::string> args;  // "@x" is the scratch folder's file x, "CLIP" the clip
  int status;
  std::string message;
  std::string blamesWrongly = "";  // words the line must not have
};

void PrintTo(const BadVideo& c, std::ostream* os) { *os << c.name; }

class VfhostVideoFailure : public VfhostVideo, public ::testing::WithParamInterface<BadVideo> {};

// `name`: a clip of eight PNG frames in which frame `damaged` (from 0) has
// a damaged chunk.
void WriteDamagedClip(const ScratchDir& dir, const std::string& name, int damaged) {
  MakeSharedOrFail({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=98x66:rate=25",
                    "-frames:v", "8", "-c:v", "png", dir / "png-frames.mkv"});
  std::vector<uint8_t> clip = ReadBytes(dir / "png-frames.mkv");
  const std::string bytes(clip.begin(), clip.end());
  size_t at = 0;
  for (int frame = 0; frame <= damaged; ++frame) at = bytes.find("\x89PNG", at + 1);
  ASSERT_NE(at, std::string::npos);
  const size_t data = bytes.find("IDAT", at);
  clip[data + 40] ^= 0x55;
  WriteBytes(dir / name, clip);
  std::filesystem::remove(dir / "png-frames.mkv");
}

// `clip` with every `from` in it replaced by `to`, as `name`.
void WriteEdited(const ScratchDir& dir, const std::string& clip, const std::string& name,
                 const std::string& from, const std::string& to) {
  std::vector<uint8_t> bytes = ReadBytes(dir / clip);
  std::string text(bytes.begin(), bytes.end());
  size_t edits = 0;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1), ++edits)
    text.replace(at, from.size(), to);
  ASSERT_GT(edits, 0u) << from << " not in " << clip;
  WriteBytes(dir / name, std::vector<uint8_t>(text.begin(), text.end()));
}

// Clips whose damage lies beside the picture, or in what names it: Vorbis
// sound whose header packets do not split (their count byte, 2, made 7),
// and an AVI whose video's codec tag no one knows.
void WriteMisleadingClips(const ScratchDir& dir) {
  RunOrFail({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=32x16:rate=25", "-f",
             "lavfi", "-i", "sine=duration=0.4", "-frames:v", "10", "-c:v", "ffv1", "-c:a",
             "libvorbis", dir / "vorbis-made.mkv"});
  // Xiph lacing: the count, the sizes of the first two packets (the first
  // 30 bytes), then the identification packet.
  std::vector<uint8_t> vorbis = ReadBytes(dir / "vorbis-made.mkv");
  const std::string text(vorbis.begin(), vorbis.end());
  const size_t identification = text.find("\x01vorbis");
  ASSERT_NE(identification, std::string::npos);
  ASSERT_EQ(vorbis[identification - 3], 2);
  vorbis[identification - 3] = 7;
  WriteBytes(dir / "vorbis-bad.mkv", vorbis);
  RunOrFail({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=32x16:rate=25",
             "-frames:v", "5", "-c:v", "mpeg4", "-vtag", "FMP4", dir / "known.avi"});
  WriteEdited(dir, "known.avi", "unknown.avi", "FMP4", "QQZZ");
  std::filesystem::remove(dir / "vorbis-made.mkv");
  std::filesystem::remove(dir / "known.avi");
}

// A clip damaged in its fourth frame, and one with sound only.
void WriteBadClips(const ScratchDir& dir) {
  WriteMisleadingClips(dir);
  WriteDamagedClip(dir, "damaged.mkv", 3);
  MakeSharedOrFail({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=duration=0.5", "-c:a",
                    "aac", dir / "sound.m4a"});
  MakeSharedOrFail({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=33x17:rate=25",
                    "-frames:v", "2", "-c:v", "ffv1", dir / "odd.mkv"});
  // A video stream that holds no frames, and a clip made of none: no stream.
  WriteText(dir / "zero-frames.y4m", "YUV4MPEG2 W32 H16 F25:1 Ip A1:1 C420jpeg\n");
  MakeSharedOrFail({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=32x16:rate=25",
                    "-frames:v", "0", "-c:v", "mpeg4", dir / "no-frames.mp4"});
}

TEST_P(VfhostVideoFailure, FailsWithOneClearLineAndRemovesThePartialOutput) {
  ScratchDir dir;
  WriteText(dir / "notes.txt", "not a video\n");
  WriteBadClips(dir);
  const std::vector<std::string> before = dir.Files();
  std::vector<std::string> args;
  for (std::string arg : GetParam().args) {
    if (arg == "CLIP") arg = Clip();
    if (!arg.empty() && arg[0] == '@') arg = dir / arg.substr(1);
    args.push_back(arg);
  }
  const VfhostRun run = RunVfhost(args);
  EXPECT_EQ(run.status, GetParam().status);
  const std::vector<std::string> lines = Lines(run.err);
  ASSERT_EQ(lines.size(), 1u) << run.err;
  EXPECT_EQ(lines[0].rfind("vfhost: ", 0), 0u) << lines[0];
  std::string message;
  for (char c : GetParam().message) message += c == '@' ? dir.path() + "/" : std::string(1, c);
  const size_t clip = message.find("CLIP");
  if (clip != std::string::npos) message.replace(clip, 4, Clip());
  EXPECT_NE(lines[0].find(message), std::string::npos) << lines[0];
  // A message that ends where the reason begins: libav's reason follows.
  if (message.back() == '(' || message.compare(message.size() - 2, 2, ": ") == 0) {
    EXPECT_TRUE(NamesWhereWithAReason(lines[0], message));
  }
  if (!GetParam().blamesWrongly.empty()) {
    EXPECT_EQ(lines[0].find(GetParam().blamesWrongly), std::string::npos) << lines[0];
  }
  EXPECT_EQ(dir.Files(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, VfhostVideoFailure,
    ::testing::Values(
        BadVideo{"NotAVideo",
                 {"render", "SundBlue", "@notes.txt", "-o", "@out.mp4"},
                 1,
                 "@notes.txt: not a picture or a video libav can read ("},
        BadVideo{"NoVideoStream",
                 {"render", "SundBlue", "@sound.m4a", "-o", "@out.mp4"},
                 1,
                 "@sound.m4a: no video stream"},
        BadVideo{"DamagedFrameWhereDamageIsRefused",
                 {"render", "SundBlue", "@damaged.mkv", "-o", "@out.mp4", "--strict"},
                 1,
                 "@damaged.mkv: frame 3: "},
        BadVideo{"UnknownEncoder",
                 {"render", "SundBlue", "CLIP", "-o", "@out.mkv", "--vcodec", "nosuchcodec"},
                 1,
                 "unknown video encoder \"nosuchcodec\""},
        BadVideo{"PixelFormatTheEncoderLacks",
                 {"render", "SundBlue", "CLIP", "-o", "@out.mkv", "--vcodec", "ffv1", "--pix-fmt",
                  "nv12"},
                 1,
                 "the ffv1 encoder does not take pixel format nv12"},
        // libav's advice names an option of the ffmpeg program, not ours.
        BadVideo{
            "ExperimentalEncoder",
            {"render", "SundBlue", "CLIP", "-o", "@out.mov", "--vcodec", "avui", "--audio", "drop"},
            1,
            "cannot open the avui encoder for @out.mov ("},
        BadVideo{"UnknownPixelFormat",
                 {"render", "SundBlue", "CLIP", "-o", "@out.mkv", "--pix-fmt", "rgb25"},
                 1,
                 "unknown pixel format \"rgb25\""},
        BadVideo{"UnknownContainer",
                 {"render", "SundBlue", "CLIP", "-o", "@out.nosuchformat"},
                 1,
                 "cannot tell a video format from the name @out.nosuchformat"},
        // The message names the real problem, not the encoder's or muxer's
        // symptom of it.
        BadVideo{"ContainerCannotHoldTheCodec",
                 {"render", "SundBlue", "CLIP", "-o", "@out.mp4", "--vcodec", "ffv1"},
                 1,
                 "@out.mp4: the mp4 container cannot hold ffv1 video (choose another --vcodec or "
                 "container)"},
        // Sound is not lost on the way: a container that cannot hold it
        // is refused, whether its muxer lists its codecs (WebM) or only
        // finds out when it sets up (Ogg).
        BadVideo{"SoundTheContainerCannotHold",
                 {"render", "SundBlue", "CLIP", "-o", "@out.webm"},
                 1,
                 "@out.webm: audio stream 1 (aac) of CLIP: the webm container cannot hold it "
                 "(choose another container, such as .mkv, or --audio drop)"},
        BadVideo{"SoundTheMuxerRefusesWhenItSetsUp",
                 {"render", "SundBlue", "CLIP", "-o", "@out.ogv"},
                 1,
                 "@out.ogv: audio stream 1 (aac) of CLIP: the ogv container cannot hold it "
                 "(choose another container, such as .mkv, or --audio drop)"},
        // The MPEG program stream muxer refuses such sound only as it
        // writes: refused before, in our words, with the choices.
        BadVideo{"SoundTheMpegProgramStreamCannotHold",
                 {"render", "SundBlue", "CLIP", "-o", "@out.mpg"},
                 1,
                 "@out.mpg: audio stream 1 (aac) of CLIP: the mpeg container cannot hold it: it "
                 "takes mp1, mp2, mp3, ac3, dts and 16-bit PCM sound (choose another container, "
                 "such as .mkv, or --audio drop)"},
        // Damaged headers are the input's damage, in any container.
        BadVideo{"SoundWithDamagedHeadersIntoMkv",
                 {"render", "SundBlue", "@vorbis-bad.mkv", "-o", "@out.mkv"},
                 1,
                 "@vorbis-bad.mkv: audio stream 1 (vorbis) is damaged: its headers cannot be "
                 "decoded (",
                 "not permitted"},
        BadVideo{"SoundWithDamagedHeadersIntoOgg",
                 {"render", "SundBlue", "@vorbis-bad.mkv", "-o", "@out.ogv"},
                 1,
                 "@vorbis-bad.mkv: audio stream 1 (vorbis) is damaged: its headers cannot be "
                 "decoded (",
                 "cannot hold"},
        BadVideo{"SoundWithDamagedHeadersIntoMp4",
                 {"render", "SundBlue", "@vorbis-bad.mkv", "-o", "@out.mp4"},
                 1,
                 "--audio drop renders the clip without it"},
        BadVideo{"VideoInAFormatNoOneKnows",
                 {"render", "SundBlue", "@unknown.avi", "-o", "@out.mkv"},
                 1,
                 "@unknown.avi: its video is in a format libav does not know (tagged QQZZ), so it "
                 "cannot be decoded",
                 "none"},
        // The encoder's own reason is the reason; memory is not blamed.
        BadVideo{"EncoderOptionTheEncoderRefuses",
                 {"render", "SundBlue", "CLIP", "-o", "@out.mp4", "--encoder-option", "b=1"},
                 1,
                 "cannot open the libx264 encoder for @out.mp4 (Generic error in an external "
                 "library: ",
                 "memory"},
        // Numbers past 2^31 - 1 are refused before a file is written.
        BadVideo{"OutputSequenceNumberedPastTheLimit",
                 {"render", "SundBlue", "CLIP", "-o", "@o_%d.png", "--start-number", "2147483647",
                  "--audio", "drop"},
                 1,
                 "@o_%d.png: numbered from 2147483647, its frames would go up to 2147483676, past "
                 "2147483647, the highest number a file of a sequence may have"},
        BadVideo{"OddSizeAsYuv420p",
                 {"render", "SundBlue", "@odd.mkv", "-o", "@out.mp4", "--pix-fmt", "yuv420p"},
                 1,
                 "@out.mp4: 33 x 17 frames cannot be encoded by libx264 as yuv420p: its colour "
                 "planes need a width divisible by 2 and a height divisible by 2"},
        BadVideo{"ZeroFrames",
                 {"render", "SundBlue", "@zero-frames.y4m", "-o", "@out.mkv"},
                 1,
                 "@zero-frames.y4m: no video frames"},
        BadVideo{"NoStreamsAtAll",
                 {"render", "SundBlue", "@no-frames.mp4", "-o", "@out.mkv"},
                 1,
                 "@no-frames.mp4: no video stream: the file holds no streams"},
        BadVideo{"OutputFolderMissing",
                 {"render", "SundBlue", "CLIP", "-o", "@missing/out.mkv"},
                 1,
                 "cannot write @missing/out.mkv: No such file or directory"},
        BadVideo{"FramesOverTheBudget",
                 {"render", "SundBlue", "CLIP", "-o", "@out.mkv", "--max-pixels", "6000"},
                 1,
                 "frames too large: 98 x 66 pixels, more than the 6000 the host takes"},
        BadVideo{"VideoToPicture",
                 {"render", "SundBlue", "CLIP", "-o", "@out.png"},
                 2,
                 "a video is written to a video file or a picture sequence"},
        BadVideo{"SequenceToAFormatNotWritten",
                 {"render", "SundBlue", "CLIP", "-o", "@out_%03d.gif"},
                 2,
                 "cannot write the sequence @out_%03d.gif: pictures are written as .bmp"},
        // The log and the output appear together, and neither over an input.
        BadVideo{
            "ParamsLogUnwritable",
            {"render", "SundBlue", "CLIP", "-o", "@out.mkv", "--params-log", "@missing/log.txt"},
            1,
            "cannot write @missing/log.txt: No such file or directory"},
        BadVideo{"ParamsLogOverTheOutput",
                 {"render", "SundBlue", "CLIP", "-o", "@out.mkv", "--params-log", "@out.mkv"},
                 2,
                 "@out.mkv is named for two outputs"},
        BadVideo{"ParamsLogOverTheInput",
                 {"render", "SundBlue", "@damaged.mkv", "-o", "@out.mkv", "--params-log",
                  "@damaged.mkv"},
                 2,
                 "the output @damaged.mkv would replace the input @damaged.mkv"},
        BadVideo{"OutputOverTheInput",
                 {"render", "SundBlue", "@damaged.mkv", "-o", "@damaged.mkv"},
                 2,
                 "the output @damaged.mkv would replace the input @damaged.mkv"},
        // Formats whose muxer writes files of its own, outside the
        // temporary name that is moved into place: refused before anything
        // is written.
        BadVideo{"DashManifest",
                 {"render", "SundBlue", "CLIP", "-o", "@out.mpd"},
                 2,
                 "@out.mpd: vfhost does not write the dash format: it writes and renames files of "
                 "its own"},
        BadVideo{"WebmChunks",
                 {"render", "SundBlue", "CLIP", "-o", "@out.chk", "--vcodec", "libvpx"},
                 2,
                 "@out.chk: vfhost does not write the webm_chunk format"},
        BadVideo{"PicturePerFrameWithoutANumber",
                 {"render", "SundBlue", "CLIP", "-o", "@out.dpx"},
                 2,
                 "@out.dpx: a video becomes pictures only as a sequence, named with a frame "
                 "number (out_%04d.png)"},
        BadVideo{"RangeBackwards",
                 {"render", "SundBlue", "CLIP", "-o", "@out.mkv", "--range", "12:5"},
                 2,
                 "--range 12:5: give FIRST:END, the positions of the first frame and of the "
                 "frame after the last (--range 0:250)"},
        BadVideo{"FrameRateOfAClip",
                 {"render", "SundBlue", "CLIP", "-o", "@out.mkv", "--framerate", "24"},
                 2,
                 "--framerate applies to a picture sequence read; a clip keeps its own frame "
                 "rate"},
        BadVideo{"StartNumberWithoutASequence",
                 {"render", "SundBlue", "CLIP", "-o", "@out.mkv", "--start-number", "5"},
                 2,
                 "--start-number applies to picture sequences"},
        BadVideo{"PositionOnVideo",
                 {"render", "SundBlue", "CLIP", "-o", "@out.mkv", "--position", "3"},
                 2,
                 "--position applies to pictures"}),
    [](const auto& c) { return std::string(c.param.name); });

// Streams the output's container cannot hold: sound only at the user's
// word, subtitles left out with a note.
TEST_F(VfhostVideo, StreamsTheContainerCannotHoldAreLeftOutOnlyWithANote) {
  ScratchDir dir;
  WriteText(dir / "words.srt", "1\n00:00:00,000 --> 00:00:01,000\nHello\n");
  MakeSharedOrFail({"ffmpeg", "-v", "error", "-i", Clip(), "-i", dir / "words.srt", "-map", "0",
                    "-map", "1", "-c", "copy", "-c:s", "subrip", dir / "subtitled.mkv"});
  ASSERT_EQ(StreamTypes(dir / "subtitled.mkv"), "video\naudio\nsubtitle\n");
  const struct {
    const char* output;
    std::vector<std::string> extra;
    const char* note;
    const char* streams;
  } cases[] = {
      {"out.mp4",
       {},
       "subtitle stream 2 (subrip) of @subtitled.mkv left out: the mp4 container "
       "cannot hold it (--subtitles drop leaves subtitles out without a note)",
       "video\naudio\n"},
      {"out.webm",
       {"--audio", "drop"},
       "subtitle stream 2 (subrip) of @subtitled.mkv left out: "
       "the webm container cannot hold it (--subtitles drop leaves subtitles out without a note)",
       "video\n"},
      {"out.ts",
       {},
       "subtitle stream 2 (subrip) of @subtitled.mkv left out: the mpegts container would "
       "carry it as a data stream, which players do not show (--subtitles drop leaves "
       "subtitles out without a note)",
       "video\naudio\nvideo\naudio\n"},  // ffprobe lists the program's streams again
      {"out.mp4", {"--subtitles", "drop"}, "", "video\naudio\n"},
      {"out.mkv", {}, "", "video\naudio\nsubtitle\n"},
      {"out.mkv", {"--subtitles", "drop"}, "", "video\naudio\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    std::vector<std::string> args = {"render", "SundRed", dir / "subtitled.mkv", "-o",
                                     dir / c.output};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const VfhostRun run = RunVfhost(args);
    ASSERT_EQ(run.status, 0) << run.err;
    std::string note = c.note;
    if (!note.empty()) {
      note.replace(note.find('@'), 1, dir.path() + "/");
      note = "vfhost: note: " + dir / c.output + ": " + note + "\n";
    }
    EXPECT_EQ(run.err, note);
    EXPECT_EQ(StreamTypes(dir / c.output), c.streams);
  }
}

// The sound as ffmpeg decodes it, hashed.
std::string DecodedSound(const std::string& path) {
  return RunOrFail({"ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-f", "md5", "-"});
}

// Sound goes into an output as sound or not at all: a container that would
// carry it as something else (MPEG-TS writes what it does not know as
// private data), or hold it where its decoder cannot read it, is refused
// in vfhost's own words; one that holds it keeps every sample. Whether a
// container takes some codecs changes with libav's version: those cases
// accept either answer, but never a third.
TEST_F(VfhostVideo, SoundIsKeptAsSoundOrRefusedInOurWords) {
  enum Expected { kKept, kRefused, kEither };
  const std::string asData =
      "the mpegts container would carry it as a data stream, which players do not play";
  const struct {
    const char* codec;
    const char* output;
    Expected expected;
    std::string problem;
  } cases[] = {
      {"pcm_s16le", "out.ts", kRefused, asData},
      {"flac", "out.ts", kRefused, asData},
      {"libvorbis", "out.ts", kRefused, asData},
      {"flac", "out.avi", kRefused,
       "the avi container would hold it without the header its decoder needs"},
      {"flac", "out.mp4", kEither, "the mp4 container cannot hold it"},
      {"libopus", "out.mov", kEither, "the mov container cannot hold it"},
      {"pcm_s16le", "out.mov", kKept, ""},
      {"pcm_s16le", "out.avi", kKept, ""},
      {"mp2", "out.ts", kKept, ""},
      {"flac", "out.mkv", kKept, ""},
  };
  ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.codec) + " into " + c.output);
    const std::string input = dir / (std::string(c.codec) + ".mkv");
    if (!FileExists(input))
      MakeSharedOrFail({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25",
                        "-f", "lavfi", "-i", "sine=duration=1", "-frames:v", "25", "-c:v", "ffv1",
                        "-c:a", c.codec, input});
    const std::string output = dir / (std::string(c.codec) + "-" + c.output);
    const VfhostRun run = RunVfhost({"render", "SundBlue", input, "-o", output});
    EXPECT_EQ(run.err.find("strict"), std::string::npos) << run.err;
    if (run.status == 0) {
      EXPECT_NE(c.expected, kRefused);
      EXPECT_EQ(DecodedSound(output), DecodedSound(input));
      continue;
    }
    EXPECT_NE(c.expected, kKept) << run.err;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "vfhost: " + output + ": audio stream 1 (" +
                           (std::string(c.codec) == "libvorbis" ? "vorbis"
                            : std::string(c.codec) == "libopus" ? "opus"
                                                                : c.codec) +
                           ") of " + input + ": " + c.problem +
                           " (choose another container, such as .mkv, or --audio drop)\n");
    EXPECT_FALSE(FileExists(output));
  }
}

// HLS takes one WebVTT subtitle stream; others are left out with a note,
// or without one when the user leaves subtitles out.
TEST_F(VfhostVideo, HlsTakesWebVttSubtitlesAndLeavesOthersOut) {
  ScratchDir dir;
  WriteText(dir / "words.srt", "1\n00:00:00,000 --> 00:00:01,000\nHello\n");
  for (const char* codec : {"subrip", "webvtt"})
    MakeSharedOrFail({"ffmpeg", "-v", "error", "-i", Clip(), "-i", dir / "words.srt", "-map", "0",
                      "-map", "1", "-c", "copy", "-c:s", codec,
                      dir / (std::string(codec) + ".mkv")});
  const struct {
    const char* input;
    std::vector<std::string> extra;
    std::string note;
    std::vector<std::string> files;
  } cases[] = {
      {"subrip.mkv",
       {},
       "vfhost: note: @out/o.m3u8: subtitle stream 2 (subrip) of @subrip.mkv left out: HLS takes "
       "WebVTT subtitles only (--subtitles drop leaves subtitles out without a note)\n",
       {"o.m3u8", "o0.ts"}},
      {"subrip.mkv", {"--subtitles", "drop"}, "", {"o.m3u8", "o0.ts"}},
      // The master playlist names the subtitles' and the media's.
      {"webvtt.mkv",
       {},
       "",
       {"o.m3u8", "o_media.m3u8", "o_media0.ts", "o_media0.vtt", "o_media_vtt.m3u8"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    ScratchDir out;
    std::vector<std::string> args = {"render", "SundBlue", dir / c.input, "-o", out / "o.m3u8"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const VfhostRun run = RunVfhost(args);
    ASSERT_EQ(run.status, 0) << run.err;
    std::string note = c.note;
    for (size_t at = note.find("@out/"); at != std::string::npos; at = note.find("@out/"))
      note.replace(at, 5, out.path() + "/");
    for (size_t at = note.find('@'); at != std::string::npos; at = note.find('@'))
      note.replace(at, 1, dir.path() + "/");
    EXPECT_EQ(run.err, note);
    EXPECT_EQ(out.Files(), c.files);
    // Every media playlist is complete and says so.
    for (const std::string& file : out.Files()) {
      const bool media = file.size() > 5 && file.compare(file.size() - 5, 5, ".m3u8") == 0 &&
                         Text(out / file).find("#EXT-X-STREAM-INF") == std::string::npos;
      if (media) {
        EXPECT_NE(Text(out / file).find("\n#EXT-X-PLAYLIST-TYPE:VOD\n"), std::string::npos)
            << file << ":\n"
            << Text(out / file);
      }
    }
  }
  // The subtitles are reachable from the playlist the user named.
  ScratchDir out;
  ASSERT_EQ(RunVfhost({"render", "SundBlue", dir / "webvtt.mkv", "-o", out / "o.m3u8"}).status, 0);
  const std::string master = Text(out / "o.m3u8");
  EXPECT_NE(master.find("#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subtitles\""), std::string::npos)
      << master;
  EXPECT_NE(master.find("URI=\"o_media_vtt.m3u8\""), std::string::npos) << master;
  EXPECT_NE(master.find("#EXT-X-STREAM-INF:BANDWIDTH="), std::string::npos) << master;
  EXPECT_NE(master.find(",SUBTITLES=\"subtitles\"\no_media.m3u8\n"), std::string::npos) << master;
  const std::vector<std::string> counts = Lines(RunOrFail(
      {"ffprobe", "-v", "error", "-count_frames", "-show_entries", "stream=nb_read_frames",
       "-select_streams", "v", "-of", "csv=p=0", out / "o.m3u8"}));
  ASSERT_FALSE(counts.empty());
  EXPECT_EQ(counts.front(), std::to_string(kFrames));
}

// The input's colour description goes on with every encoder that takes
// one: some write what the frames say (prores_ks), others what the encoder
// was told (libx264).
TEST_F(VfhostVideo, EveryEncoderWritesTheColourTags) {
  ScratchDir dir;
  RunOrFail({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25",
             "-frames:v", "3",
             // Newer ffmpeg takes the tags from the frames, not the options.
             "-vf", "setparams=range=tv:colorspace=bt709:color_primaries=bt709:color_trc=bt709",
             "-c:v", "libx264", "-pix_fmt", "yuv420p", "-color_range", "tv", "-colorspace", "bt709",
             "-color_primaries", "bt709", "-color_trc", "bt709", dir / "tagged.mp4"});
  auto tags = [](const std::string& path) {
    return RunOrFail({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                      "stream=color_range,color_space,color_transfer,color_primaries", "-of",
                      "csv=p=0", path});
  };
  ASSERT_EQ(tags(dir / "tagged.mp4"), "tv,bt709,bt709,bt709\n");
  const struct {
    const char* codec;
    const char* output;
  } cases[] = {{"prores_ks", "out.mov"}, {"prores_ks", "out.mkv"}, {"libx264", "out.mp4"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.codec) + " " + c.output);
    const VfhostRun run = RunVfhost(
        {"render", "SundBlue", dir / "tagged.mp4", "-o", dir / c.output, "--vcodec", c.codec});
    ASSERT_EQ(run.status, 0) << run.err;
    // The range as ffmpeg writes it: newer libav keeps none in .mov.
    const std::string byFfmpeg = dir / ("ffmpeg-" + std::string(c.output));
    RunOrFail({"ffmpeg", "-v", "error", "-i", dir / "tagged.mp4", "-c:v", c.codec, byFfmpeg});
    const std::string expected = tags(byFfmpeg);
    EXPECT_EQ(expected.substr(expected.find(',')), ",bt709,bt709,bt709\n");
    EXPECT_EQ(tags(dir / c.output), expected);
  }
}

// A long option value the encoder refuses: one line of ours, naming the
// option, short. (libx264 writes a line of its own first.)
TEST_F(VfhostVideo, ALongOptionValueIsRefusedInAShortLine) {
  ScratchDir dir;
  const VfhostRun run = RunVfhost({"render", "SundBlue", Clip(), "-o", dir / "out.mp4",
                                   "--encoder-option", "preset=" + std::string(120 * 1024, 'a')});
  EXPECT_EQ(run.status, 1);
  std::vector<std::string> ours;
  for (const std::string& line : Lines(run.err))
    if (line.rfind("vfhost: ", 0) == 0) ours.push_back(line);
  ASSERT_EQ(ours.size(), 1u) << run.err.substr(0, 2000);
  EXPECT_NE(ours[0].find("cannot open the libx264 encoder for " + dir / "out.mp4"),
            std::string::npos)
      << ours[0];
  EXPECT_NE(ours[0].find("preset"), std::string::npos) << ours[0];
  EXPECT_LT(ours[0].size(), 600u) << ours[0];
  EXPECT_EQ(dir.Files(), std::vector<std::string>{});
}

// The input's title and other tags, its chapters and its timecode go on
// where the output can hold them; where it cannot, the user hears what was
// lost. So do streams vfhost does not copy: further video, attachments.
TEST_F(VfhostVideo, TagsChaptersAndTimecodeAreKeptOrTheirLossNamed) {
  ScratchDir dir;
  WriteText(dir / "meta.txt",
            ";FFMETADATA1\ntitle=A Title\nartist=Someone\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\n"
            "END=600\ntitle=One\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=600\nEND=1200\ntitle=Two\n");
  MakeSharedOrFail({"ffmpeg", "-v", "error", "-i", Clip(), "-i", dir / "meta.txt", "-map", "0",
                    "-map_metadata", "1", "-map_chapters", "1", "-c", "copy", "-metadata:s:v",
                    "timecode=01:00:00:00", dir / "described.mkv"});
  const std::string input = dir / "described.mkv";
  // Containers spell and order tags their own way (ARTIST, artist).
  auto probe = [](const std::string& path, const std::string& entries) {
    std::string found = RunOrFail({"ffprobe", "-v", "error", "-show_entries", entries, "-of",
                                   "default=noprint_wrappers=1", path});
    std::transform(found.begin(), found.end(), found.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    std::vector<std::string> lines = Lines(found);
    if (entries.rfind("chapter", 0) != 0) std::sort(lines.begin(), lines.end());
    std::string sorted;
    for (const std::string& line : lines) sorted += line + "\n";
    return sorted;
  };
  const std::string title = probe(input, "format_tags=title,artist");
  const std::string chapters = probe(input, "chapter=start_time,end_time:chapter_tags=title");
  const std::string timecode = probe(input, "stream_tags=timecode");
  ASSERT_EQ(title, "tag:artist=someone\ntag:title=a title\n");
  ASSERT_NE(chapters.find("tag:title=two"), std::string::npos) << chapters;
  ASSERT_EQ(timecode, "tag:timecode=01:00:00:00\n");
  // Matroska spells the tag as its writer did.
  const std::string lost = "the tags title, ARTIST; 2 chapters; the timecode 01:00:00:00";
  const struct {
    const char* output;
    std::string note;  // "@" the output
  } cases[] = {
      {"out.mkv", ""},
      {"out.mov", ""},
      {"out.ts", "vfhost: note: @: left out of " + input +
                     ", as the mpegts container cannot hold them: " + lost + "\n"},
      {"out_%02d.png", "vfhost: note: @: audio stream 1 (aac) of " + input +
                           " left out: a picture sequence holds none\nvfhost: note: @: left out "
                           "of " +
                           input + ", as a picture sequence cannot hold them: " + lost + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const std::string output = dir / c.output;
    const VfhostRun run = RunVfhost({"render", "SundBlue", input, "-o", output});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string note = c.note;
    for (size_t at = note.find('@'); at != std::string::npos; at = note.find('@'))
      note.replace(at, 1, output);
    EXPECT_EQ(run.err, note);
    if (!note.empty()) continue;
    EXPECT_EQ(probe(output, "format_tags=title,artist"), title);
    EXPECT_EQ(probe(output, "chapter=start_time,end_time:chapter_tags=title"), chapters);
    EXPECT_NE(probe(output, "stream_tags=timecode").find(timecode), std::string::npos);
  }
  // A second video stream and an attachment are not copied, and said so.
  MakeSharedOrFail({"ffmpeg",
                    "-v",
                    "error",
                    "-i",
                    Clip(),
                    "-i",
                    Clip(),
                    "-map",
                    "0:v",
                    "-map",
                    "0:a",
                    "-map",
                    "1:v",
                    "-c",
                    "copy",
                    "-attach",
                    dir / "meta.txt",
                    "-metadata:s:t",
                    "mimetype=text/plain",
                    dir / "more.mkv"});
  const VfhostRun more =
      RunVfhost({"render", "SundBlue", dir / "more.mkv", "-o", dir / "more-out.mkv"});
  ASSERT_EQ(more.status, 0) << more.err;
  const std::string why =
      " left out: vfhost renders one video stream and copies sound and subtitles";
  EXPECT_EQ(more.err, "vfhost: note: " + dir / "more-out.mkv" + ": video stream 2 (ffv1) of " +
                          dir / "more.mkv" + why + "\nvfhost: note: " + dir / "more-out.mkv" +
                          ": attachment stream 3 (none) of " + dir / "more.mkv" + why + "\n");
}

std::string VideoStreamEntry(const std::string& path, const std::string& entry) {
  return Lines(RunOrFail({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                          "stream=" + entry, "-of", "csv=p=0", path}))
      .at(0);
}

// A named encoder of a codec players take as 4:2:0 writes 4:2:0, as the
// container's usual codec does, unless --pix-fmt says otherwise; codecs
// made for keeping pixels keep them. The codec libraries say nothing below
// a warning.
TEST_F(VfhostVideo, NamedEncodersWriteWhatPlayersTake) {
  ScratchDir dir;
  const struct {
    std::vector<std::string> args;
    const char* pixelFormat;
  } cases[] = {
      {{"--vcodec", "libx264"}, "yuv420p"},
      {{"--vcodec", "libx265"}, "yuv420p"},
      {{"--vcodec", "libvpx-vp9"}, "yuv420p"},
      {{"--vcodec", "libaom-av1", "--encoder-option", "cpu-used=8"}, "yuv420p"},
      {{"--vcodec", "mpeg4"}, "yuv420p"},
      {{"--vcodec", "ffv1"}, "bgr0"},
      {{"--vcodec", "libx264", "--pix-fmt", "yuv444p"}, "yuv444p"},
  };
  for (const auto& c : cases) {
    // libx265 leaves a block of its own allocated when it opens; the leak
    // check could tell it from ours only by walking every allocation's
    // stack, which libx265's code without frame pointers stops.
    if (kUnderLeakCheck && c.args[1] == "libx265") continue;
    const std::string output = dir / (c.args[1] + "-" + c.pixelFormat + ".mkv");
    SCOPED_TRACE(output);
    std::vector<std::string> args = {"render", "SundBlue", Clip(), "-o", output};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const VfhostRun run = RunVfhost(args);
    ASSERT_EQ(run.status, 0) << run.err;
    for (const std::string& line : Lines(run.err))
      EXPECT_NE(line.find("warning"), std::string::npos) << line;
    EXPECT_EQ(VideoStreamEntry(output, "pix_fmt"), c.pixelFormat);
  }
}

// --encoder-option sets any option of the encoder; one it does not have,
// or a value it cannot take, is refused by name.
TEST_F(VfhostVideo, EncoderOptionsReachTheEncoder) {
  ScratchDir dir;
  auto render = [&](const std::string& output, const std::vector<std::string>& more) {
    std::vector<std::string> args = {"render", "SundBlue", Clip(), "-o", dir / output};
    args.insert(args.end(), more.begin(), more.end());
    return RunVfhost(args);
  };
  const struct {
    const char* output;
    std::vector<std::string> low, high;  // settings for a smaller and a larger file
  } sizes[] = {
      {"x264.mp4", {"--encoder-option", "crf=40"}, {"--encoder-option", "crf=10"}},
      {"mpeg4.avi",
       {"--vcodec", "mpeg4", "--encoder-option", "b=50k"},
       {"--vcodec", "mpeg4", "--encoder-option", "b=4M"}},
      {"x264-preset.mp4",
       {"--encoder-option", "preset=veryslow", "--encoder-option", "crf=30"},
       {"--encoder-option", "preset=ultrafast", "--encoder-option", "crf=30"}},
  };
  for (const auto& c : sizes) {
    SCOPED_TRACE(c.output);
    ASSERT_EQ(render(std::string("low-") + c.output, c.low).status, 0);
    ASSERT_EQ(render(std::string("high-") + c.output, c.high).status, 0);
    EXPECT_LT(ReadBytes(dir / (std::string("low-") + c.output)).size(),
              ReadBytes(dir / (std::string("high-") + c.output)).size());
  }
  const struct {
    std::vector<std::string> args;
    int status;
    std::string message;
  } refusals[] = {
      {{"--encoder-option", "nosuchoption=1"},
       1,
       "vfhost: the libx264 encoder has no option \"nosuchoption\"\n"},
      {{"--vcodec", "mpeg4", "--encoder-option", "crf=20"},
       1,
       "vfhost: the mpeg4 encoder has no option \"crf\"\n"},
      {{"--encoder-option", "crf=abc"},
       1,
       "vfhost: the libx264 encoder's option crf cannot be \"abc\" ("},
      {{"--encoder-option", "crf"},
       2,
       "vfhost: --encoder-option crf: give KEY=VALUE (crf=20, preset=slow)\n"},
      // A decoder's option is none of the encoder's.
      {{"--encoder-option", "skip_frame=all"},
       1,
       "vfhost: the libx264 encoder has no option \"skip_frame\"\n"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.message);
    const VfhostRun run = render("refused.mp4", c.args);
    EXPECT_EQ(run.status, c.status);
    if (c.message.back() == '(') {  // libav's reason follows, in its words
      EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
      EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
      EXPECT_TRUE(NamesWhereWithAReason(run.err, c.message));
    } else {
      EXPECT_EQ(run.err, c.message);
    }
    EXPECT_FALSE(FileExists(dir / "refused.mp4"));
  }
}

// A clip whose container announces more frames than it holds renders what
// it holds and says how many came of how many announced.
TEST_F(VfhostVideo, AClipCutShortSaysHowManyFramesCame) {
  ScratchDir dir;
  MakeSharedOrFail({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=32x16:rate=25",
                    "-frames:v", "60", "-c:v", "mjpeg", "-movflags", "+faststart",
                    dir / "sixty.mp4"});
  // Cut where the 27th frame begins: the header still announces 60.
  const std::vector<std::string> positions =
      Lines(RunOrFail({"ffprobe", "-v", "error", "-show_entries", "packet=pos", "-of", "csv=p=0",
                       dir / "sixty.mp4"}));
  ASSERT_EQ(positions.size(), 60u);
  std::vector<uint8_t> bytes = ReadBytes(dir / "sixty.mp4");
  bytes.resize(std::stoul(positions[26]));
  WriteBytes(dir / "short.mp4", bytes);

  const VfhostRun run = RunVfhost({"render", "SundBlue", dir / "short.mp4", "-o", dir / "out.mkv"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "vfhost: note: " + dir / "short.mp4" +
                         ": 26 of the 60 frames its container announces came\n");
  EXPECT_EQ(Lines(RunOrFail({"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                             "stream=nb_read_packets", "-of", "csv=p=0", dir / "out.mkv"})),
            std::vector<std::string>{"26"});
}

// An AVI's empty index entry is a frame dropped when it was written (the
// frame before holds): all the frames came, and nothing is said to be
// missing. A range whose END is past any position there can be runs to
// the end, like one past the clip's end.
TEST_F(VfhostVideo, FramesThatCameAreNotCalledMissing) {
  ScratchDir dir;
  // Frame 10 dropped, its time kept: the AVI writer leaves an empty entry.
  RunOrFail({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=32x16:rate=25",
             "-frames:v", "12", "-vf", "select=not(eq(n\\,10))", "-fps_mode", "passthrough", "-c:v",
             "mpeg4", dir / "dropped.avi"});
  const struct {
    std::string input;
    std::vector<std::string> more;
    const char* frames;
  } cases[] = {
      {dir / "dropped.avi", {}, "12"},
      {Clip(), {"--range", "0:1000000000000"}, "30"},
      {Clip(), {"--range", "25:99999999999999999999"}, "5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input + (c.more.empty() ? "" : " " + c.more.back()));
    std::vector<std::string> args = {"render", "SundBlue", c.input, "-o", dir / "out.mkv"};
    args.insert(args.end(), c.more.begin(), c.more.end());
    const VfhostRun run = RunVfhost(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(Lines(RunOrFail({"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                               "stream=nb_read_packets", "-select_streams", "v", "-of", "csv=p=0",
                               dir / "out.mkv"})),
              std::vector<std::string>{c.frames});
  }
}

// A clip cut without re-encoding starts at the key frame before the cut:
// its edit list leaves the frames before the cut out, and so does vfhost,
// without taking them for frames that did not come.
TEST_F(VfhostVideo, FramesAClipsEditListLeavesOutAreNotMissed) {
  ScratchDir dir;
  MakeSharedOrFail({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=32x16:rate=25",
                    "-frames:v", "30", "-c:v", "libx264", "-g", "10", dir / "whole.mp4"});
  MakeSharedOrFail({"ffmpeg", "-v", "error", "-ss", "0.5", "-i", dir / "whole.mp4", "-c", "copy",
                    dir / "cut.mp4"});
  const std::string shown = RunOrFail({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                                       "stream=nb_read_frames", "-of", "csv=p=0", dir / "cut.mp4"});
  ASSERT_EQ(Lines(shown), std::vector<std::string>{"17"}) << "the cut starts 3 frames early";

  const VfhostRun run = RunVfhost({"render", "SundBlue", dir / "cut.mp4", "-o", dir / "out.mkv"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(Lines(RunOrFail({"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                             "stream=nb_read_packets", "-of", "csv=p=0", dir / "out.mkv"})),
            std::vector<std::string>{"17"});
}

// Every job holds frames: jobs past the memory budget for frames in flight
// are not started, and vfhost says so. The output does not depend on it.
TEST_F(VfhostVideo, JobsBeyondTheMemoryBudgetAreLowered) {
  ScratchDir dir;
  MakeSharedOrFail({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25",
                    "-frames:v", "3", "-c:v", "ffv1", dir / "hd.mkv"});
  const struct {
    const char* jobs;
    const char* note;
  } cases[] = {{"256",
                "vfhost: note: --jobs 256 lowered to 5: each job holds two 1920 x 1080 frames "
                "(12 MB), and frames in flight stay within 96 MB\n"},
               {"5", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.jobs);
    const std::string output = dir / (std::string("out-") + c.jobs + ".mkv");
    const VfhostRun run = RunVfhost({"render", "SundRed", dir / "hd.mkv", "-o", output, "--jobs",
                                     c.jobs, "--vcodec", "ffv1", "--pix-fmt", "bgr0"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, c.note);
  }
  EXPECT_EQ(ReadBytes(dir / "out-256.mkv"), ReadBytes(dir / "out-5.mkv"));
}

// At 4K a single job with the frames feeding the decoder and the encoder
// holds more than the budget: the note says so, rather than that frames
// in flight stay within it.
TEST_F(VfhostVideo, TheNoteOnLoweredJobsIsTrueAtEverySize) {
  ScratchDir dir;
  RunOrFail({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=gray:s=3840x2160:rate=25",
             "-frames:v", "1", "-c:v", "ffv1", dir / "uhd.mkv"});
  const VfhostRun run = RunVfhost({"render", "SundBlue", dir / "uhd.mkv", "-o", dir / "out.mkv",
                                   "--jobs", "8", "--vcodec", "ffv1"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "vfhost: note: --jobs 8 lowered to 1: each job holds two 3840 x 2160 frames (47 MB), "
            "and a single job already holds 190 MB in flight with the frames that feed the "
            "decoder and the encoder, more than frames in flight may take (96 MB)\n");
}

// What --jobs adds to a render stays within the budget for frames in
// flight (96 MB), whatever is asked: --jobs 256 on 1080p used to add 146 MB.
// The codecs' own memory is the same for both runs and drops out.
TEST_F(VfhostVideo, ManyJobsAddNoMoreThanTheFramesInFlightBudget) {
  if (kUnderMemorySanitizer)
    GTEST_SKIP() << "resident sizes under a sanitizer include its shadow memory";
  ScratchDir dir;
  MakeSharedOrFail({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25",
                    "-frames:v", "20", "-c:v", "mpeg4", "-q:v", "5", dir / "hd.mp4"});
  int64_t peakKb[2] = {0, 0};
  const char* jobs[2] = {"1", "256"};
  for (int i = 0; i < 2; ++i) {
    const CapturedRun run = RunCaptured({VfhostPath(), "render", "SundBlue", dir / "hd.mp4", "-o",
                                         dir / (std::string("out-") + jobs[i] + ".mp4"), "--jobs",
                                         jobs[i], "--vcodec", "mpeg4", "--audio", "drop"});
    ASSERT_TRUE(run.started) << run.startError;
    ASSERT_EQ(run.status, 0) << run.err;
    peakKb[i] = run.peakResidentKb;
  }
  EXPECT_LT(peakKb[1] - peakKb[0], 96 * 1024)
      << "--jobs 1: " << peakKb[0] << " KiB, --jobs 256: " << peakKb[1] << " KiB";
}

// Starts rendering `clip` to `output`, waits until files beyond the
// `filesBefore` in `dir` appear (the render is under way), sends
// `signalNumber` and expects vfhost to stop with exit 1 and one line.
void InterruptOnceUnderWay(const ScratchDir& dir, const std::string& clip,
                           const std::string& output, int signalNumber, size_t filesBefore) {
  ChildProcess vfhost;
  std::string error;
  ASSERT_TRUE(vfhost.Start({VfhostPath(), "render", "SundBlue", clip, "-o", output},
                           ChildProcess::Options{}, &error))
      << error;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (dir.Files().size() == filesBefore && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(dir.Files().size(), filesBefore);
  vfhost.Signal(signalNumber);
  int status = -1;
  if (!vfhost.WaitFor(std::chrono::seconds(10), &status)) {
    vfhost.Kill();
    FAIL() << "vfhost did not stop within 10 s of the signal";
  }
  EXPECT_EQ(status, 1);
  EXPECT_EQ(Lines(vfhost.ErrorText()), std::vector<std::string>{"vfhost: interrupted"});
}

// A signal in the middle of a render: one line, no output, no temporary file.
TEST_F(VfhostVideo, InterruptedRenderLeavesNoOutput) {
  ScratchDir dir;
  // Long enough that the render is still running when the signal comes.
  const std::string clip = dir / "long.mkv";
  MakeSharedOrFail({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25",
                    "-frames:v", "1500", "-c:v", "ffv1", clip});
  const std::vector<std::string> before = dir.Files();
  const std::pair<const char*, int> cases[] = {
      {"out.mkv", SIGTERM}, {"out_%04d.bmp", SIGTERM}, {"out.mkv", SIGHUP}, {"out.mkv", SIGINT}};
  for (const auto& [output, signalNumber] : cases) {
    SCOPED_TRACE(std::string(output) + " " + strsignal(signalNumber));
    ASSERT_NO_FATAL_FAILURE(
        InterruptOnceUnderWay(dir, clip, dir / output, signalNumber, before.size()));
    EXPECT_EQ(dir.Files(), before);
  }
}

// --- sequences: all files or none, older files kept ---

// Older files named like every frame of an output sequence (and some past
// its end), each with its own content.
std::map<std::string, std::vector<uint8_t>> WriteOlderSequence(const ScratchDir& dir,
                                                               const std::string& pattern,
                                                               int count) {
  std::map<std::string, std::vector<uint8_t>> older;
  for (int number = 0; number < count; ++number) {
    const std::string path = SequenceFileName(dir / pattern, number);
    WriteText(path, "older file " + std::to_string(number) + "\n");
    older[path] = ReadBytes(path);
  }
  return older;
}

void ExpectUntouched(const std::map<std::string, std::vector<uint8_t>>& older) {
  for (const auto& [path, bytes] : older) EXPECT_EQ(ReadBytes(path), bytes) << path;
}

bool AnyTemporaryName(const std::vector<std::string>& names) {
  return std::any_of(names.begin(), names.end(),
                     [](const std::string& name) { return name.rfind(".vfhost-", 0) == 0; });
}

struct SequenceFailure {
  const char* name;
  const char* output;             // a pattern in the scratch folder
  const char* input;              // "CLIP", or a file of the scratch folder
  std::vector<std::string> more;  // more arguments; "@x" is the scratch folder's file x
  const char* inTheWay;           // a folder where one file must go, or ""
  std::string message;            // "@" is the scratch folder
  const char* segments = "";      // the pattern of the files a muxer writes besides, or ""
};

void PrintTo(const SequenceFailure& c, std::ostream* os) { *os << c.name; }

class VfhostSequenceFailure : public VfhostVideo,
                              public ::testing::WithParamInterface<SequenceFailure> {};

// A sequence (or an HLS playlist and its segments) that fails, at any frame
// or while its files are moved into place, leaves none of its files, no
// temporary file, and the older files of its names as they were.
TEST_P(VfhostSequenceFailure, LeavesNoFileAndOlderFilesAsTheyWere) {
  const SequenceFailure& c = GetParam();
  ScratchDir dir;
  // Damaged past the frames in flight, and refused: some files are written
  // before it.
  WriteDamagedClip(dir, "damaged.mkv", 6);
  auto older = WriteOlderSequence(dir, c.output, kFrames + 10);
  if (*c.segments != '\0') older.merge(WriteOlderSequence(dir, c.segments, kFrames + 10));
  if (*c.inTheWay != '\0') {
    older.erase(dir / c.inTheWay);
    std::filesystem::remove(dir / c.inTheWay);
    std::filesystem::create_directory(dir / c.inTheWay);
  }
  const std::vector<std::string> before = dir.Files();
  std::vector<std::string> args = {"render", "SundBlue",
                                   std::string(c.input) == "CLIP" ? Clip() : dir / c.input, "-o",
                                   dir / c.output};
  for (const std::string& arg : c.more) args.push_back(arg[0] == '@' ? dir / arg.substr(1) : arg);
  const VfhostRun run = RunVfhost(args);
  EXPECT_EQ(run.status, 1);
  const std::vector<std::string> lines = Lines(run.err);
  ASSERT_EQ(lines.size(), 1u) << run.err;
  std::string message;
  for (char ch : c.message) message += ch == '@' ? dir.path() + "/" : std::string(1, ch);
  EXPECT_TRUE(NamesWhereWithAReason(lines[0], message));
  EXPECT_EQ(dir.Files(), before);
  ExpectUntouched(older);
}

INSTANTIATE_TEST_SUITE_P(
    Table, VfhostSequenceFailure,
    ::testing::Values(SequenceFailure{"DamagedFrameIntoPng",
                                      "out_%04d.png",
                                      "damaged.mkv",
                                      {"--strict"},
                                      "",
                                      "@damaged.mkv: frame 6: "},
                      SequenceFailure{"DamagedFrameIntoBmp",
                                      "out.%06d.bmp",
                                      "damaged.mkv",
                                      {"--strict"},
                                      "",
                                      "@damaged.mkv: frame 6: "},
                      // The last file cannot be moved into place: the ones before it,
                      // already moved, go back to their older files.
                      SequenceFailure{"LastFileBlockedByAFolder",
                                      "out_%04d.png",
                                      "CLIP",
                                      {},
                                      "out_0029.png",
                                      "cannot create @out_0029.png"},
                      SequenceFailure{"LogUnwritable",
                                      "out_%04d.png",
                                      "CLIP",
                                      {"--params-log", "@missing/log.txt"},
                                      "",
                                      "cannot write @missing/log.txt"},
                      // The log goes into place with the sequence: all or nothing.
                      SequenceFailure{"LogBlockedByAFolder",
                                      "out_%04d.png",
                                      "CLIP",
                                      {"--params-log", "@log"},
                                      "log",
                                      "cannot create @log"},
                      SequenceFailure{"DamagedFrameIntoHls",
                                      "out.m3u8",
                                      "damaged.mkv",
                                      {"--strict"},
                                      "",
                                      "@damaged.mkv: frame 6: ",
                                      "out%d.ts"},
                      // The segments go into place first; the playlist cannot follow.
                      SequenceFailure{"HlsPlaylistBlockedByAFolder",
                                      "out.m3u8",
                                      "CLIP",
                                      {},
                                      "out.m3u8",
                                      "cannot create @out.m3u8",
                                      "out%d.ts"}),
    [](const auto& c) { return std::string(c.param.name); });

// A clip and its log go into place together too: a log that cannot be
// moved into place takes the clip back, and an older clip returns.
TEST_F(VfhostVideo, AClipWhoseLogCannotBePlacedLeavesTheOlderClip) {
  ScratchDir dir;
  WriteText(dir / "out.mkv", "older clip\n");
  std::filesystem::create_directory(dir / "log");
  const VfhostRun run =
      RunVfhost({"render", "SundBlue", Clip(), "-o", dir / "out.mkv", "--params-log", dir / "log"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Lines(run.err),
            std::vector<std::string>{"vfhost: cannot create " + dir / "log" + ": Is a directory"});
  EXPECT_EQ(dir.Files(), (std::vector<std::string>{"log", "out.mkv"}));
  EXPECT_EQ(Text(dir / "out.mkv"), "older clip\n");
}

// A signal during a sequence render removes every file written so far and
// leaves older files of the same names as they were.
TEST_F(VfhostVideo, InterruptedSequenceLeavesOlderFilesAsTheyWere) {
  ScratchDir dir;
  const std::string clip = dir / "long.mkv";
  MakeSharedOrFail({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25",
                    "-frames:v", "1500", "-c:v", "ffv1", clip});
  const struct {
    const char* output;
    int signalNumber;
    const char* segments;  // the files a muxer writes besides, or ""
  } cases[] = {{"out_%04d.png", SIGTERM, ""},
               {"out_%04d.bmp", SIGINT, ""},
               {"out_%04d.png", SIGHUP, ""},
               {"out.m3u8", SIGTERM, "out%d.ts"}};
  for (const auto& [output, signalNumber, segments] : cases) {
    SCOPED_TRACE(std::string(output) + " " + strsignal(signalNumber));
    auto older = WriteOlderSequence(dir, output, 5);
    if (*segments != '\0') older.merge(WriteOlderSequence(dir, segments, 5));
    const std::vector<std::string> before = dir.Files();
    ASSERT_NO_FATAL_FAILURE(
        InterruptOnceUnderWay(dir, clip, dir / output, signalNumber, before.size()));
    EXPECT_EQ(dir.Files(), before);
    ExpectUntouched(older);
  }
}

// An HLS playlist lists its segments by their own names, and neither it nor
// the folder keeps a temporary name; it plays every frame.
TEST_F(VfhostVideo, AnHlsPlaylistNamesItsSegmentsAsTheyAre) {
  ScratchDir dir;
  const VfhostRun run = RunVfhost({"render", "SundBlue", Clip(), "-o", dir / "out.m3u8"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(dir.Files(), (std::vector<std::string>{"out.m3u8", "out0.ts"}));
  const std::string playlist = Text(dir / "out.m3u8");
  EXPECT_NE(playlist.find("\nout0.ts\n"), std::string::npos) << playlist;
  EXPECT_EQ(playlist.find(".vfhost"), std::string::npos) << playlist;
  EXPECT_NE(playlist.find("#EXT-X-ENDLIST"), std::string::npos) << playlist;
  // ffprobe shows the stream once in its program and once on its own.
  const std::vector<std::string> counts = Lines(RunOrFail(
      {"ffprobe", "-v", "error", "-count_frames", "-show_entries", "stream=nb_read_frames",
       "-select_streams", "v", "-of", "csv=p=0", dir / "out.m3u8"}));
  ASSERT_FALSE(counts.empty());
  EXPECT_EQ(counts.front(), std::to_string(kFrames));
}

// A segment that would take the input's name is refused: moved into place,
// it would replace the input.
TEST_F(VfhostVideo, AnHlsSegmentNamedLikeTheInputIsRefused) {
  ScratchDir dir;
  std::filesystem::copy_file(Clip(), dir / "out0.ts");
  const VfhostRun run = RunVfhost({"render", "SundBlue", dir / "out0.ts", "-o", dir / "out.m3u8"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Lines(run.err), std::vector<std::string>{"vfhost: the output " + dir / "out.m3u8" +
                                                     " would replace the input " + dir / "out0.ts" +
                                                     " with its file " + dir / "out0.ts"});
  EXPECT_EQ(dir.Files(), std::vector<std::string>{"out0.ts"});
  EXPECT_EQ(ReadBytes(dir / "out0.ts"), ReadBytes(Clip()));
}

// While a sequence renders, its frames wait under hidden temporary names;
// once complete, every file has its own name and none is left hidden.
TEST_F(VfhostVideo, ACompleteSequenceLeavesNoTemporaryName) {
  ScratchDir dir;
  const auto older = WriteOlderSequence(dir, "out_%04d.png", 3);
  const VfhostRun run = RunVfhost({"render", "SundBlue", Clip(), "-o", dir / "out_%04d.png"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> files = dir.Files();
  EXPECT_FALSE(AnyTemporaryName(files));
  EXPECT_EQ(files.size(), size_t(kFrames));
  for (const auto& [path, bytes] : older) EXPECT_NE(ReadBytes(path), bytes) << path;
}

}  // namespace
