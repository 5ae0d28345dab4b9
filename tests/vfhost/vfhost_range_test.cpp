// --range on clips that decoders cannot start anywhere: a range starts
// decoding at a key frame inside the clip and gives exactly the frames a
// render from the start gives, and pieces rendered by ranges and joined by
// the manual's concat recipe are the whole render: the same frames at the
// same times, the same sound and the same length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "tests/support/child_process.h"
#include "tests/support/shared_fixtures.h"
#include "tests/support/vfhost_test_support.h"

namespace {

constexpr int32_t kWidth = 160, kHeight = 96;
constexpr int kFrames = 100;
// Matroska and MP4's headers keep times to the millisecond: a piece's
// length there is rounded to it.
constexpr double kClockStep = 0.0011;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line != ",") lines.push_back(line);
  return lines;
}

// The decoded video frames' hashes, in order.
std::vector<std::string> FrameHashes(const std::string& path) {
  std::vector<std::string> hashes;
  for (const std::string& line : Lines(
           RunOrFail({"ffmpeg", "-v", "error", "-i", path, "-map", "0:v", "-f", "framemd5", "-"})))
    if (line[0] != '#') hashes.push_back(line.substr(line.rfind(',') + 1));
  return hashes;
}

// The md5 of all of a file's decoded sound.
std::string SoundMd5(const std::string& path) {
  return RunOrFail({"ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-f", "md5", "-"});
}

struct Timed {
  double start = 0, end = 0;
};

// The packets of one kind of stream ("v", "a"): start and end, by start.
std::vector<Timed> Packets(const std::string& path, const char* stream) {
  std::vector<Timed> packets;
  for (const std::string& line :
       Lines(RunOrFail({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                        "packet=pts_time,duration_time", "-of", "csv=p=0", path}))) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos || line.compare(0, 3, "N/A") == 0) continue;
    const double start = std::stod(line.substr(0, comma));
    const std::string duration = line.substr(comma + 1);
    const double length = duration.empty() || duration[0] == 'N' ? 0 : std::stod(duration);
    packets.push_back({start, start + length});
  }
  std::sort(packets.begin(), packets.end(),
            [](const Timed& a, const Timed& b) { return a.start < b.start; });
  return packets;
}

// A file's times, counted from its earliest packet (a muxer may start the
// whole file late: MPEG-TS), and where its video and its sound end: from
// there to the end of each one's packet that ends last.
struct Timeline {
  std::vector<double> video, sound;
  double videoEnd = 0, soundEnd = 0;
};

Timeline TimelineOf(const std::string& path) {
  const std::vector<Timed> video = Packets(path, "v"), sound = Packets(path, "a");
  Timeline timeline;
  if (video.empty() || sound.empty()) return timeline;
  const double origin = std::min(video.front().start, sound.front().start);
  double videoEnd = 0, soundEnd = 0;
  for (const Timed& packet : video) {
    timeline.video.push_back(packet.start - origin);
    videoEnd = std::max(videoEnd, packet.end);
  }
  for (const Timed& packet : sound) {
    timeline.sound.push_back(packet.start - origin);
    soundEnd = std::max(soundEnd, packet.end);
  }
  timeline.videoEnd = videoEnd - origin;
  timeline.soundEnd = soundEnd - origin;
  return timeline;
}

::testing::AssertionResult SameTimes(const std::vector<double>& expected,
                                     const std::vector<double>& actual) {
  if (expected.size() != actual.size())
    return ::testing::AssertionFailure()
           << actual.size() << " packets where " << expected.size() << " were expected";
  for (size_t i = 0; i < expected.size(); ++i)
    if (std::fabs(expected[i] - actual[i]) > kClockStep)
      return ::testing::AssertionFailure()
             << "packet " << i << " at " << actual[i] << " s, not " << expected[i] << " s";
  return ::testing::AssertionSuccess();
}

double FormatDuration(const std::string& path) {
  return std::stod(RunOrFail(
      {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path}));
}

class VfhostRange : public ::testing::Test {
 protected:
  // Each test runs in a process of its own: the clips are made once in a
  // run and copied for each (MakeShared).
  static void SetUpTestSuite() {
    clips_ = new ScratchDir;
    const std::string size =
        "testsrc2=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) + ":rate=25";
    auto make = [&](const std::string& name, std::vector<std::string> video, bool sound) {
      std::vector<std::string> args = {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", size};
      if (sound) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:duration=5"});
      args.insert(args.end(), {"-frames:v", std::to_string(kFrames)});
      args.insert(args.end(), video.begin(), video.end());
      if (sound) args.insert(args.end(), {"-c:a", "aac", "-shortest"});
      args.push_back(*clips_ / name);
      const CapturedRun made = MakeShared(args);
      if (!made.started || made.status != 0)
        setupError_ += name + ": " + (made.started ? made.err : made.startError) + "\n";
    };
    const std::vector<std::string> bFrames = {"-c:v", "libx264", "-bf", "3", "-g", "12"};
    make("bframes.mkv", bFrames, true);
    make("bframes.mp4", bFrames, true);
    make("broadcast.ts", {"-c:v", "libx264", "-bf", "2", "-g", "25", "-f", "mpegts"}, true);
    make("opengop.mkv",
         {"-c:v", "libx264", "-bf", "3", "-g", "15", "-x264-params", "open-gop=1:keyint-min=15"},
         false);
    // Frames 30 to 59 dropped, the others at their own times.
    make("vfr.mkv",
         {"-vf", "select='not(between(n\\,30\\,59))'", "-vsync", "vfr", "-c:v", "libx264", "-g",
          "10"},
         false);
    make("intra.mkv", {"-c:v", "mjpeg"}, false);
    make("shot_%03d.png", {"-start_number", "7"}, false);
  }
  static void TearDownTestSuite() { delete clips_; }
  void SetUp() override {
    ASSERT_TRUE(setupError_.empty()) << "cannot make the test clips: " << setupError_;
  }

  static ScratchDir* clips_;
  static std::string setupError_;
};

ScratchDir* VfhostRange::clips_ = nullptr;
std::string VfhostRange::setupError_;

// --- a range's frames are those of the whole render ---

struct RangeCase {
  const char* name;
  const char* input;
  const char* range;
  int first, end;  // the frames it holds
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class VfhostRangeFrames : public VfhostRange, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(VfhostRangeFrames, AreThoseOfTheWholeRender) {
  const RangeCase& c = GetParam();
  ScratchDir dir;
  const std::vector<std::string> lossless = {"--vcodec", "ffv1", "--pix-fmt", "bgr0"};
  auto render = [&](const std::string& output, std::vector<std::string> more) {
    std::vector<std::string> args = {"render", "SundGreen", *clips_ / c.input, "-o", dir / output};
    args.insert(args.end(), lossless.begin(), lossless.end());
    args.insert(args.end(), more.begin(), more.end());
    const VfhostRun run = RunVfhost(args);
    EXPECT_EQ(run.status, 0) << run.err;
  };
  // Without --key: the keys span the clip, counted by the range as by the
  // whole render, or the frames would be rendered at other parameters.
  render("whole.mkv", {});
  render("range.mkv", {"--range", c.range});
  const std::vector<Picture> whole = DecodeWithFfmpeg(dir / "whole.mkv", kWidth, kHeight);
  const std::vector<Picture> range = DecodeWithFfmpeg(dir / "range.mkv", kWidth, kHeight);
  ASSERT_GE(whole.size(), size_t(c.end));
  ASSERT_EQ(range.size(), size_t(c.end - c.first));
  for (int i = c.first; i < c.end; ++i)
    EXPECT_TRUE(SamePixels(whole[size_t(i)], range[size_t(i - c.first)])) << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, VfhostRangeFrames,
    ::testing::Values(RangeCase{"BFrames", "bframes.mkv", "37:81", 37, 81},
                      RangeCase{"BFramesWithEditList", "bframes.mp4", "50:61", 50, 61},
                      RangeCase{"MpegTsWithoutIndex", "broadcast.ts", "26:99", 26, 99},
                      // The first frame is one of the leading B-frames of an open
                      // GOP, shown before its key frame and made from the GOP before.
                      RangeCase{"OpenGop", "opengop.mkv", "44:70", 44, 70},
                      RangeCase{"VariableFrameRate", "vfr.mkv", "25:40", 25, 40},
                      RangeCase{"AllIntra", "intra.mkv", "93:100", 93, 100},
                      RangeCase{"Sequence", "shot_%03d.png", "61:77", 61, 77}),
    [](const ::testing::TestParamInfo<RangeCase>& row) { return std::string(row.param.name); });

// --- pieces joined by the manual's recipe are the whole render ---

struct JoinCase {
  const char* name;
  const char* input;
  const char* container;  // the pieces' extension
};

void PrintTo(const JoinCase& c, std::ostream* os) { *os << c.name; }

class VfhostRangeJoin : public VfhostRange, public ::testing::WithParamInterface<JoinCase> {};

TEST_P(VfhostRangeJoin, PiecesJoinIntoTheWholeRender) {
  const JoinCase& c = GetParam();
  const std::string ext = c.container;
  ScratchDir dir;
  // Lossless, so that pieces encoded apart decode as the whole does.
  const std::vector<std::string> encoding = {"--vcodec", "libx264",   "--encoder-option",
                                             "qp=0",     "--pix-fmt", "yuv444p"};
  auto render = [&](const std::string& output, std::vector<std::string> more) {
    std::vector<std::string> args = {"render", "SundRed", *clips_ / c.input, "-o", dir / output};
    args.insert(args.end(), encoding.begin(), encoding.end());
    args.insert(args.end(), more.begin(), more.end());
    const VfhostRun run = RunVfhost(args);
    EXPECT_EQ(run.status, 0) << run.err;
  };
  render("whole." + ext, {});
  const std::vector<std::string> ranges = {"0:37", "37:81", "81:" + std::to_string(kFrames)};
  std::string list;
  for (size_t i = 0; i < ranges.size(); ++i) {
    const std::string piece = "piece" + std::to_string(i) + "." + ext;
    render(piece, {"--range", ranges[i]});
    list += "file '" + dir / piece + "'\n";
  }
  // The manual's recipe.
  WriteText(dir / "pieces.txt", list);
  RunOrFail({"ffmpeg", "-v", "error", "-f", "concat", "-safe", "0", "-i", dir / "pieces.txt", "-c",
             "copy", dir / ("joined." + ext)});
  const std::string whole = dir / ("whole." + ext), joined = dir / ("joined." + ext);

  const std::vector<std::string> wholeFrames = FrameHashes(whole);
  ASSERT_EQ(wholeFrames.size(), size_t(kFrames));
  EXPECT_EQ(FrameHashes(joined), wholeFrames);
  EXPECT_EQ(SoundMd5(joined), SoundMd5(whole));
  const Timeline wholeTimes = TimelineOf(whole), joinedTimes = TimelineOf(joined);
  EXPECT_TRUE(SameTimes(wholeTimes.video, joinedTimes.video)) << "video";
  EXPECT_TRUE(SameTimes(wholeTimes.sound, joinedTimes.sound)) << "sound";
  EXPECT_NEAR(joinedTimes.videoEnd, wholeTimes.videoEnd, kClockStep);
  // FFmpeg's MP4 and MOV reader takes an empty edit before a track off the
  // end of its last packet as well, and the recipe copies that packet: the
  // joined sound ends short by exactly the sound start gap of the last piece
  // that has sound.
  double lastGap = 0;
  if (ext == "mp4" || ext == "mov") {
    for (size_t i = ranges.size(); i-- > 0;) {
      const Timeline piece = TimelineOf(dir / ("piece" + std::to_string(i) + "." + ext));
      if (piece.sound.empty()) continue;
      lastGap = piece.sound.front();
      break;
    }
  }
  EXPECT_NEAR(joinedTimes.soundEnd, wholeTimes.soundEnd - lastGap, kClockStep);
  EXPECT_NEAR(FormatDuration(joined), FormatDuration(whole), kClockStep);
}

INSTANTIATE_TEST_SUITE_P(Containers, VfhostRangeJoin,
                         ::testing::Values(JoinCase{"BFramesToMatroska", "bframes.mkv", "mkv"},
                                           JoinCase{"BFramesToMp4", "bframes.mkv", "mp4"},
                                           JoinCase{"BFramesToMov", "bframes.mkv", "mov"},
                                           JoinCase{"MpegTsToMatroska", "broadcast.ts", "mkv"},
                                           JoinCase{"MpegTsToMp4", "broadcast.ts", "mp4"},
                                           JoinCase{"MpegTsToMov", "broadcast.ts", "mov"}),
                         [](const ::testing::TestParamInfo<JoinCase>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
