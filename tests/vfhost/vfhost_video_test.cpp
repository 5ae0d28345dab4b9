// vfhost on video, end to end through ffmpeg: every frame as the module
// renders it through the library, the parameters of every frame, output
// independent of the number of render jobs, and ffmpeg's failures.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "tests/vfhost/test_support.h"
#include "tools/common/child_process.h"

namespace {

constexpr int32_t kWidth = 98, kHeight = 66;  // 294-byte rows: our frames need padding
constexpr int32_t kFrames = 30;
constexpr size_t kFrameBytes = size_t(kWidth) * 3 * kHeight;

std::string FindOnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0)
      return dir + "/" + program;
  return "";
}

// Decoded frames of a clip, as vfhost's decoder delivers them.
std::vector<Picture> DecodeFrames(const std::string& path) {
  const CapturedRun run =
      RunCaptured({"ffmpeg", "-v", "error", "-i", path, "-fps_mode", "passthrough", "-f",
                   "rawvideo", "-pix_fmt", "bgr24", "pipe:1"});
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<Picture> frames;
  for (size_t at = 0; at + kFrameBytes <= run.out.size(); at += kFrameBytes) {
    Picture frame = Picture::Blank(kWidth, kHeight);
    UnpackTopDown(reinterpret_cast<const uint8_t*>(run.out.data()) + at, PackedOrder::kBgr, &frame);
    frames.push_back(std::move(frame));
  }
  EXPECT_EQ(run.out.size() % kFrameBytes, 0u);
  return frames;
}

std::string StreamTypes(const std::string& path) {
  const CapturedRun run = RunCaptured(
      {"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", path});
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out;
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
    const CapturedRun made = RunCaptured(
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

TEST_F(VfhostVideo, SoundIsCopiedOrDropped) {
  ScratchDir dir;
  ASSERT_EQ(RunVfhost({"render", "SundBlue", Clip(), "-o", dir / "with.mp4"}).status, 0);
  EXPECT_EQ(StreamTypes(dir / "with.mp4"), "video\naudio\n");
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

// --- ffmpeg failing, and other bad video input ---

// A stand-in for ffmpeg that hands everything to the real one but breaks
// the way FAKE_FFMPEG asks; ffprobe stays the real one.
std::string MakeFakeFfmpeg(const ScratchDir& dir) {
  const std::string bin = dir / "fakebin";
  std::filesystem::create_directory(bin);
  const std::string frames10 = std::to_string(kFrameBytes * 10);
  const std::string framesAndABit = std::to_string(kFrameBytes * 10 + 777);
  const std::string script =
      "#!/bin/sh\n"
      "real='" +
      FindOnPath("ffmpeg") +
      "'\n"
      "for last; do :; done\n"
      "case \"$FAKE_FFMPEG:$last\" in\n"
      "  decode-fails:pipe:1) \"$real\" \"$@\" | head -c " +
      frames10 +
      "; exit 1 ;;\n"
      "  decode-cut:pipe:1) \"$real\" \"$@\" | head -c " +
      framesAndABit +
      "; exit 0 ;;\n"
      "esac\n"
      "case \"$FAKE_FFMPEG:$*\" in\n"
      "  encode-fails:*pipe:0*) head -c " +
      frames10 +
      " >/dev/null; "
      "echo 'encoder gave up' >&2; exit 1 ;;\n"
      "  encode-hangs:*pipe:0*) touch \"$FAKE_MARK\"; exec sleep 30 ;;\n"
      "  encode-lingers:*pipe:0*) cat >/dev/null; touch \"$FAKE_MARK\"; exec sleep 30 ;;\n"
      "esac\n"
      "exec \"$real\" \"$@\"\n";
  WriteText(bin + "/ffmpeg", script);
  chmod((bin + "/ffmpeg").c_str(), 0755);
  std::filesystem::create_symlink(FindOnPath("ffprobe"), bin + "/ffprobe");
  return bin;
}

std::vector<std::string> FakeEnvironment(const std::string& bin, const std::string& mode,
                                         const std::string& mark = "") {
  std::vector<std::string> environment =
      EnvironmentWith("PATH", bin + ":" + std::string(std::getenv("PATH")));
  environment.push_back("FAKE_FFMPEG=" + mode);
  environment.push_back("FAKE_MARK=" + mark);
  return environment;
}

struct BadVideo {
  const char* name;
  const char* fake;  // FAKE_FFMPEG mode; "" for the real ffmpeg, "no-path" for none at all
  std::vector<std::string> args;  // "@x" is the scratch folder's file x, "CLIP" the clip
  int status;
  std::string message;
};

void PrintTo(const BadVideo& c, std::ostream* os) { *os << c.name; }

class VfhostVideoFailure : public VfhostVideo, public ::testing::WithParamInterface<BadVideo> {};

TEST_P(VfhostVideoFailure, FailsWithOneClearLineAndRemovesThePartialOutput) {
  ScratchDir dir;
  const std::string bin = MakeFakeFfmpeg(dir);
  WriteText(dir / "notes.txt", "not a video\n");
  const std::vector<std::string> before = dir.Files();
  std::vector<std::string> args;
  for (std::string arg : GetParam().args) {
    if (arg == "CLIP") arg = Clip();
    if (!arg.empty() && arg[0] == '@') arg = dir / arg.substr(1);
    args.push_back(arg);
  }
  const std::string fake = GetParam().fake;
  const std::vector<std::string> environment = fake == "no-path"
                                                   ? EnvironmentWith("PATH", dir / "nowhere")
                                               : fake.empty() ? std::vector<std::string>{}
                                                              : FakeEnvironment(bin, fake);
  const VfhostRun run = RunVfhost(args, environment);
  EXPECT_EQ(run.status, GetParam().status);
  const std::vector<std::string> lines = Lines(run.err);
  ASSERT_EQ(lines.size(), 1u) << run.err;
  EXPECT_EQ(lines[0].rfind("vfhost: ", 0), 0u) << lines[0];
  std::string message = GetParam().message;
  if (message[0] == '@') message = dir / message.substr(1);
  EXPECT_NE(lines[0].find(message), std::string::npos) << lines[0];
  EXPECT_EQ(dir.Files(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, VfhostVideoFailure,
    ::testing::Values(BadVideo{"FfmpegNotFound",
                               "no-path",
                               {"render", "SundBlue", "CLIP", "-o", "@out.mp4"},
                               1,
                               "ffmpeg not found (ffprobe not found on PATH"},
                      BadVideo{"NotAVideo",
                               "",
                               {"render", "SundBlue", "@notes.txt", "-o", "@out.mp4"},
                               1,
                               "@notes.txt: not a picture or a video ffmpeg can read"},
                      BadVideo{"UnknownEncoder",
                               "",
                               {"render", "SundBlue", "CLIP", "-o", "@out.mkv", "--vcodec",
                                "nosuchcodec"},
                               1,
                               "ffmpeg failed while encoding"},
                      BadVideo{"DecoderFailsMidStream",
                               "decode-fails",
                               {"render", "SundBlue", "CLIP", "-o", "@out.mkv"},
                               1,
                               "ffmpeg failed while decoding"},
                      BadVideo{"DecoderStopsMidFrame",
                               "decode-cut",
                               {"render", "SundBlue", "CLIP", "-o", "@out.mkv"},
                               1,
                               "ffmpeg stopped in the middle of frame 10 of "},
                      BadVideo{"EncoderFailsMidStream",
                               "encode-fails",
                               {"render", "SundBlue", "CLIP", "-o", "@out.mkv"},
                               1,
                               "encoder gave up"},
                      BadVideo{"VideoToPicture",
                               "",
                               {"render", "SundBlue", "CLIP", "-o", "@out.png"},
                               2,
                               "a video is written to a video file"},
                      BadVideo{"PositionOnVideo",
                               "",
                               {"render", "SundBlue", "CLIP", "-o", "@out.mkv", "--position", "3"},
                               2,
                               "--position applies to pictures"}),
    [](const auto& c) { return std::string(c.param.name); });

// Interrupted while blocked writing to an encoder that never reads, and
// while waiting for an encoder that has all frames but does not finish.
TEST_F(VfhostVideo, InterruptedRenderStopsItsChildrenAndLeavesNoOutput) {
  ScratchDir dir;
  const std::string bin = MakeFakeFfmpeg(dir);
  // More frames than the pipe to the encoder holds.
  const std::string clip = dir / "long.mkv";
  const CapturedRun made =
      RunCaptured({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25",
                   "-frames:v", "100", "-c:v", "ffv1", clip});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::vector<std::string> before = dir.Files();
  for (const char* mode : {"encode-hangs", "encode-lingers"}) {
    SCOPED_TRACE(mode);
    const std::string mark = dir / "encoder-started";
    ChildProcess vfhost;
    ChildProcess::Options options;
    options.environment = FakeEnvironment(bin, mode, mark);
    std::string error;
    ASSERT_TRUE(vfhost.Start({VfhostPath(), "render", "SundBlue", clip, "-o", dir / "out.mkv"},
                             options, &error))
        << error;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!FileExists(mark) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(FileExists(mark));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let it block
    vfhost.Terminate();
    int status = -1;
    if (!vfhost.WaitFor(std::chrono::seconds(10), &status)) {
      vfhost.Kill();
      FAIL() << "vfhost did not stop within 10 s of SIGTERM";
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(Lines(vfhost.ErrorText()), std::vector<std::string>{"vfhost: interrupted"});
    std::filesystem::remove(mark);
    EXPECT_EQ(dir.Files(), before);
  }
}

}  // namespace
