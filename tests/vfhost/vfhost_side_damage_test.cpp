// vfhost on clips damaged beside the picture or in their time line: what
// ffmpeg salvages is rendered at worst, every mending said in a note that
// names the stream and the cause, and --strict refuses in one line leaving
// nothing behind. The damage is made by editing the bytes of clips ffmpeg
// made; the ffmpeg programs only make and check the files.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "tests/support/child_process.h"
#include "tests/support/vfhost_test_support.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::vector<std::string> ProbeLines(const std::string& path, const std::string& streams,
                                    const std::string& entries) {
  return Lines(RunOrFail({"ffprobe", "-v", "error", "-select_streams", streams, "-show_entries",
                          entries, "-of", "csv=p=0", path}));
}

// The video packets a clip holds.
int64_t VideoPackets(const std::string& path) {
  return std::stoll(RunOrFail({"ffprobe", "-v", "error", "-count_packets", "-select_streams", "v:0",
                               "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", path}));
}

// The frames ffmpeg decodes from a clip.
int64_t FramesFfmpegDecodes(const std::string& path) {
  const CapturedRun run =
      RunCaptured({"ffmpeg", "-v", "quiet", "-i", path, "-map", "0:v", "-f", "framecrc", "-"});
  EXPECT_TRUE(run.started) << run.startError;
  const std::vector<std::string> lines = Lines(run.out);
  return std::count_if(lines.begin(), lines.end(),
                       [](const std::string& line) { return line.rfind("0,", 0) == 0; });
}

double Seconds(const std::string& path) {
  return std::stod(ProbeLines(path, "v:0", "format=duration").at(0));
}

// 50 frames of H.264 (no B-frames: packets in the order shown), or of
// `video`, and 2 s of sound in `sound`.
void MakeClip(const std::string& sound, const std::string& path,
              const std::string& video = "libx264") {
  RunOrFail({"ffmpeg",
             "-v",
             "error",
             "-f",
             "lavfi",
             "-i",
             "testsrc2=size=160x96:rate=25",
             "-f",
             "lavfi",
             "-i",
             "sine=duration=2",
             "-frames:v",
             "50",
             "-c:v",
             video,
             "-bf",
             "0",
             "-g",
             "10",
             "-c:a",
             sound,
             path});
}

// A Matroska block's time code (relative to its cluster) set to `value`:
// block `packet` of the streams `streams` ("a", "v").
void SetBlockTime(const std::string& from, const std::string& streams, size_t packet, int16_t value,
                  const std::string& to) {
  std::vector<uint8_t> bytes = ReadBytes(from);
  // The block starts with its track number (one byte here), then the time.
  const size_t pos = std::stoul(ProbeLines(from, streams, "packet=pos").at(packet));
  bytes.at(pos + 1) = uint8_t(uint16_t(value) >> 8);
  bytes.at(pos + 2) = uint8_t(value & 0xFF);
  WriteBytes(to, bytes);
}

// The MP4 with entry `entry` of track `track`'s sample-size table (0 the
// picture's, 1 the sound's) made `size`.
void SetSampleSize(const std::string& from, int track, size_t entry, uint32_t size,
                   const std::string& to) {
  std::vector<uint8_t> bytes = ReadBytes(from);
  const std::string text(bytes.begin(), bytes.end());
  size_t table = text.find("stsz");
  for (int i = 0; i < track && table != std::string::npos; ++i)
    table = text.find("stsz", table + 4);
  ASSERT_NE(table, std::string::npos);
  // type, version and flags, the common size, the count, the entries.
  const size_t at = table + 16 + 4 * entry;
  for (int i = 0; i < 4; ++i) bytes.at(at + size_t(i)) = uint8_t(size >> (24 - 8 * i));
  WriteBytes(to, bytes);
}

// One byte in a hundred, after the first packets, replaced by a random one
// (a fixed seed).
void Randomise(const std::string& from, const std::string& to) {
  std::vector<uint8_t> bytes = ReadBytes(from);
  std::mt19937 random(32);
  for (size_t i = 0; i < bytes.size() / 100; ++i)
    bytes.at(1880 + random() % (bytes.size() - 1880)) = uint8_t(random());
  WriteBytes(to, bytes);
}

void Cut(const std::string& from, int percent, const std::string& to) {
  std::vector<uint8_t> bytes = ReadBytes(from);
  bytes.resize(bytes.size() * size_t(percent) / 100);
  WriteBytes(to, bytes);
}

constexpr int64_t kAsFfmpegDecodes = -1;

struct SideDamageCase {
  const char* name;
  const char* input;
  std::vector<std::string> options;
  const char* output;
  int status;
  // Said on standard error, all in one line (a note, or the one line of a
  // refusal); "@" is the folder of the inputs, "<rate>" the input's average
  // frame rate as ffprobe gives it (libav versions time the fixture apart).
  std::vector<std::string> said;
  int64_t frames = 50;        // when it succeeds; kAsFfmpegDecodes: as ffmpeg decodes
  double longestSeconds = 0;  // when not 0: the clip is no longer
};

void PrintTo(const SideDamageCase& c, std::ostream* out) { *out << c.name; }

const char kMended[] = "time stamps out of order mended as ffmpeg mends them";
const char kMendedOne[] = "1 time stamp out of order mended as ffmpeg mends them";

std::vector<SideDamageCase> SideDamageCases() {
  return {
      // One sound block's time set back, or 30 s ahead: mended, every frame.
      {"SoundTimeBackIntoMkv",
       "back.mkv",
       {},
       "out.mkv",
       0,
       {"out.mkv: audio stream 1 (mp2) of @back.mkv: ", kMendedOne}},
      {"SoundTimeBackIntoMp4",
       "back.mkv",
       {},
       "out.mp4",
       0,
       {"out.mp4: audio stream 1 (mp2) of @back.mkv: ", kMendedOne}},
      {"SoundTimeBackIntoTs",
       "back.mkv",
       {},
       "out.ts",
       0,
       {"out.ts: audio stream 1 (mp2) of @back.mkv: ", kMendedOne}},
      {"SoundTimeAheadIntoMkv",
       "ahead.mkv",
       {},
       "out.mkv",
       0,
       {"out.mkv: audio stream 1 (mp2) of @ahead.mkv: ", kMended}},
      {"SoundTimeBackStrict",
       "back.mkv",
       {"--strict"},
       "out.mkv",
       1,
       {"out.mkv: audio stream 1 (mp2) of @back.mkv: damaged time stamps"}},
      // A randomised MPEG-TS: what ffmpeg decodes, with the sound or without;
      // sound packets the muxer rejects are left out.
      {"RandomisedTs",
       "noisy.ts",
       {},
       "out.mkv",
       0,
       {"out.mkv: audio stream 1 (aac) of @noisy.ts: ", "damaged packets left out ("},
       kAsFfmpegDecodes},
      {"RandomisedTsWithoutSound",
       "noisy.ts",
       {"--audio", "drop"},
       "out.mkv",
       0,
       {},
       kAsFfmpegDecodes},
      // A sound sample the size table makes huge: skipped, the picture goes
      // on; never read when the sound is dropped.
      {"HugeSoundSample",
       "huge.mp4",
       {},
       "out.mkv",
       0,
       {"@huge.mp4: audio stream 1 (aac): ", " that could not be read skipped"}},
      {"HugeSoundSampleWithoutSound", "huge.mp4", {"--audio", "drop"}, "out.mkv", 0, {}},
      {"HugeSoundSampleStrict",
       "huge.mp4",
       {"--strict"},
       "out.mkv",
       1,
       {"@huge.mp4: audio stream 1 (aac): a packet before frame ", "cannot be read"}},
      // A picture the size table makes huge: libav will not allocate it and
      // says memory ran out, though none did. The clip ends there, as ffmpeg
      // ends it, with a note; damage refused, it fails, naming the damage
      // and not memory.
      {"HugeVideoSample",
       "hugeframe.mp4",
       {},
       "out.mkv",
       0,
       {"@hugeframe.mp4: ",
        " of the 50 frames its container announces came (it could not be "
        "read on: damaged data, a packet size libav would not allocate: "},
       kAsFfmpegDecodes},
      {"HugeVideoSampleStrict",
       "hugeframe.mp4",
       {"--strict"},
       "out.mkv",
       1,
       {"@hugeframe.mp4: frame ",
        ": cannot read the file (damaged data, a packet size libav would not allocate: "
        "Cannot allocate memory)"}},
      // One frame's time 30 s ahead: put back, the clip stays 2 s long.
      {"VideoTimeAhead",
       "jump.mkv",
       {},
       "out.mkv",
       0,
       {"out.mkv: frame 20 of @jump.mkv: its time stamp lies 30", "put one frame after"},
       50,
       2.5},
      {"VideoTimeAheadIntoAvi",
       "jump.mkv",
       {},
       "out.avi",
       0,
       {"out.avi: frame 20 of @jump.mkv: its time stamp lies 30", "put one frame after"},
       50,
       2.5},
      {"VideoTimeAheadStrict",
       "jump.mkv",
       {"--strict"},
       "out.mkv",
       1,
       {"out.mkv: frame 20 of @jump.mkv: its time stamp lies 30", "--strict"}},
      // A cut Matroska clip: the frames it holds, and a note.
      {"MkvCutAtAThird",
       "cut33.mkv",
       {},
       "out.mkv",
       0,
       {"@cut33.mkv: its packets end ", "may be cut short"},
       kAsFfmpegDecodes},
      {"MkvCutAtThreeFifths",
       "cut60.mkv",
       {},
       "out.mkv",
       0,
       {"@cut60.mkv: its packets end ", "may be cut short"},
       kAsFfmpegDecodes},
      {"MkvCutAtThreeQuarters",
       "cut77.mkv",
       {},
       "out.mkv",
       0,
       {"@cut77.mkv: its packets end ", "may be cut short"},
       kAsFfmpegDecodes},
      // A frame rate the encoder cannot hold: the nearest it holds.
      {"JitteryRateIntoTs",
       "vfr.mp4",
       {},
       "out.ts",
       0,
       {"out.ts: the mpeg2video encoder cannot hold the frame rate <rate> ",
        " of @vfr.mp4: written at ", "the nearest it holds"},
       kAsFfmpegDecodes},
      {"JitteryRateIntoAvi",
       "vfr.mp4",
       {},
       "out.avi",
       0,
       {"out.avi: the mpeg4 encoder cannot hold the frame rate <rate> ",
        " of @vfr.mp4: written at ", "the nearest it holds"},
       kAsFfmpegDecodes},
  };
}

std::string Replaced(std::string text, const std::string& dir) {
  const std::string rate = "<rate>";
  const size_t named = text.find(rate);
  if (named != std::string::npos)
    text.replace(named, rate.size(),
                 ProbeLines(dir + "/vfr.mp4", "v:0", "stream=avg_frame_rate").at(0));
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at))
    text.replace(at, 1, dir + "/");
  return text;
}

class VfhostSideDamage : public ::testing::TestWithParam<SideDamageCase> {
 protected:
  static void SetUpTestSuite() {
    files_ = new ScratchDir;
    const ScratchDir& dir = *files_;
    MakeClip("mp2", dir / "good.mkv");
    SetBlockTime(dir / "good.mkv", "a", 30, 0, dir / "back.mkv");
    SetBlockTime(dir / "good.mkv", "a", 30, 30000, dir / "ahead.mkv");
    SetBlockTime(dir / "good.mkv", "v", 20, 30000, dir / "jump.mkv");
    for (int percent : {33, 60, 77})
      Cut(dir / "good.mkv", percent, dir / ("cut" + std::to_string(percent) + ".mkv"));
    MakeClip("aac", dir / "good.mp4");
    SetSampleSize(dir / "good.mp4", 1, 20, 0x2E000100, dir / "huge.mp4");
    SetSampleSize(dir / "good.mp4", 0, 20, 0x2E000100, dir / "hugeframe.mp4");
    MakeClip("aac", dir / "good.ts");
    Randomise(dir / "good.ts", dir / "noisy.ts");
    // Frames unevenly apart, each off by up to 40 %, in a 90 kHz clock;
    // MJPEG's frames carry no rate of their own, so the clip's rate is the
    // average (ffmpeg versions apply the offsets in time bases of their own).
    MakeClip("aac", dir / "even.mp4", "mjpeg");
    RunOrFail({"ffmpeg", "-v", "error", "-i", dir / "even.mp4", "-c", "copy", "-bsf:v",
               "setts=ts=N*4386+mod(N*N*7919\\,4000)", "-video_track_timescale", "90000",
               dir / "vfr.mp4"});
  }
  static void TearDownTestSuite() { delete files_; }
  static ScratchDir* files_;
};
ScratchDir* VfhostSideDamage::files_ = nullptr;

TEST_P(VfhostSideDamage, RendersWhatFfmpegSalvagesAndSaysWhatWasMended) {
  const SideDamageCase& c = GetParam();
  const ScratchDir& dir = *files_;
  ScratchDir outputs;
  const std::string input = dir / c.input;
  std::vector<std::string> args = {"render", "SundBlue", input, "-o", outputs / c.output};
  args.insert(args.end(), c.options.begin(), c.options.end());
  const VfhostRun run = RunVfhost(args);
  ASSERT_EQ(run.status, c.status) << run.err;
  const std::vector<std::string> lines = Lines(run.err);
  // The line that says it all: every part of it in one line.
  auto saysIt = [&](const std::string& line) {
    for (const std::string& part : c.said)
      if (line.find(Replaced(part, dir.path())) == std::string::npos) return false;
    return true;
  };
  if (c.status != 0) {
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_TRUE(saysIt(lines[0])) << lines[0];
    EXPECT_EQ(outputs.Files(), std::vector<std::string>{});
    return;
  }
  for (const std::string& line : lines) {
    EXPECT_TRUE(line.rfind("vfhost: note: ", 0) == 0 || line.rfind("vfhost: warning: ", 0) == 0)
        << line;
  }
  if (!c.said.empty()) {
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), saysIt)) << run.err;
  }
  const std::string output = outputs / c.output;
  const int64_t frames = c.frames == kAsFfmpegDecodes ? FramesFfmpegDecodes(input) : c.frames;
  EXPECT_GE(VideoPackets(output), frames);
  if (c.longestSeconds > 0) {
    EXPECT_LE(Seconds(output), c.longestSeconds);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, VfhostSideDamage, ::testing::ValuesIn(SideDamageCases()),
                         [](const auto& c) { return std::string(c.param.name); });

}  // namespace
