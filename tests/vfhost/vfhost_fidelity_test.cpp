// vfhost keeps what the input says about itself and tells the truth about
// damage: damaged data refused or warned of, frame time stamps kept, video
// rotation kept, JPEG pictures turned as their EXIF orientation says. The
// ffmpeg programs only make and check the files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <sstream>

#include "tests/support/child_process.h"
#include "tests/support/shared_fixtures.h"
#include "tests/support/vfhost_test_support.h"
#include "tools/common/sequence_names.h"
#include "tools/media/image_io.h"
#include "tools/media/media_input.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string Replaced(std::string text, const std::string& at, const ScratchDir& dir) {
  for (size_t found = text.find(at); found != std::string::npos; found = text.find(at, found))
    text.replace(found, at.size(), dir.path() + "/");
  return text;
}

// Byte offset and size of every video packet, in file order.
struct PacketPlace {
  size_t pos = 0, size = 0;
};
std::vector<PacketPlace> VideoPackets(const std::string& path) {
  std::vector<PacketPlace> places;
  for (const std::string& line :
       Lines(RunOrFail({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                        "packet=pos,size", "-of", "csv=p=0", path}))) {
    PacketPlace place;
    place.size = std::stoul(line);
    place.pos = std::stoul(line.substr(line.find(',') + 1));
    places.push_back(place);
  }
  return places;
}

int64_t VideoPacketCount(const std::string& path) {
  return std::stoll(RunOrFail({"ffprobe", "-v", "error", "-count_packets", "-select_streams", "v",
                               "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", path}));
}

std::vector<uint8_t> CutWithEndMarker(const std::vector<uint8_t>& jpeg) {
  std::vector<uint8_t> cut(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(jpeg.size() / 2));
  cut.push_back(0xFF);
  cut.push_back(0xD9);
  return cut;
}

// --- damaged data ---

constexpr int kClipFrames = 30;

void MakeClip(const std::string& codec, const std::string& path) {
  MakeSharedOrFail({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=160x96:rate=25",
                    "-frames:v", std::to_string(kClipFrames), "-c:v", codec, "-g", "10", path});
}

// The clip with the second half of packet `frame`'s data zeroed: a frame
// whose slices break off.
void ZeroSecondHalf(const std::string& from, int frame, const std::string& to) {
  std::vector<uint8_t> bytes = ReadBytes(from);
  const PacketPlace place = VideoPackets(from).at(size_t(frame));
  std::fill(bytes.begin() + std::ptrdiff_t(place.pos + place.size / 2),
            bytes.begin() + std::ptrdiff_t(place.pos + place.size), 0);
  WriteBytes(to, bytes);
}

// The clip with every seventh byte of the packets `first` to `last` flipped
// from a third of each on.
void FlipBytes(const std::string& from, int first, int last, const std::string& to) {
  std::vector<uint8_t> bytes = ReadBytes(from);
  const std::vector<PacketPlace> places = VideoPackets(from);
  for (int frame = first; frame <= last; ++frame) {
    const PacketPlace place = places.at(size_t(frame));
    for (size_t at = place.pos + place.size / 3; at + 4 < place.pos + place.size; at += 7)
      bytes[at] ^= 0xA5;
  }
  WriteBytes(to, bytes);
}

struct DamageCase {
  const char* name;
  std::string input;
  std::string output;
  bool strict;
  int status;
  // Every line on standard error, each given by how it begins; "@" is the
  // scratch folder. One that ends in ": " or "(" goes on with libav's
  // reason, in words of its own.
  std::vector<std::string> errorLines;
  int framesOut = kClipFrames;  // when it succeeds
};

void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }

std::vector<std::string> ManyDamagedFrames() {
  std::vector<std::string> lines;
  for (int frame = 5; frame < 15; ++frame)
    lines.push_back("vfhost: warning: @mjpeg-many.mkv: frame " + std::to_string(frame) +
                    ": damaged data, rendered as the decoder concealed it (");
  lines.push_back(
      "vfhost: warning: @mjpeg-many.mkv: 16 damaged frames in all (--strict refuses such "
      "clips)");
  return lines;
}

const char kConcealed[] = ": damaged data, rendered as the decoder concealed it (";

std::vector<DamageCase> DamageCases() {
  return {
      {"CutJpegWithEndMarker", "@cut.jpg", "@out.png", false, 1, {"vfhost: @cut.jpg: "}},
      {"CutJpegWithEndMarkerStrict", "@cut.jpg", "@out.png", true, 1, {"vfhost: @cut.jpg: "}},
      {"SequenceWithACutJpeg", "@seq_%04d.jpg", "@out.mkv", false, 1, {"vfhost: @seq_0002.jpg: "}},
      {"H264FrameBrokenOff",
       "@h264.mkv",
       "@out.mkv",
       false,
       0,
       {std::string("vfhost: warning: @h264.mkv: frame 10") + kConcealed}},
      {"H264FrameBrokenOffStrict",
       "@h264.mkv",
       "@out.mkv",
       true,
       1,
       {"vfhost: @h264.mkv: frame 10: "}},
      {"H264FrameBrokenOffIntoASequence",
       "@h264.mkv",
       "@out_%04d.png",
       false,
       0,
       {std::string("vfhost: warning: @h264.mkv: frame 10") + kConcealed}},
      {"MjpegFrameFlipped",
       "@mjpeg.mkv",
       "@out.mkv",
       false,
       0,
       {std::string("vfhost: warning: @mjpeg.mkv: frame 12") + kConcealed}},
      {"MjpegFrameFlippedStrict",
       "@mjpeg.mkv",
       "@out.mkv",
       true,
       1,
       {"vfhost: @mjpeg.mkv: frame 12: "}},
      // A frame the decoder rejects outright is left out, as ffmpeg leaves
      // it out, unless damage is refused.
      {"PngFrameRejected",
       "@png.mkv",
       "@out.mkv",
       false,
       0,
       {"vfhost: warning: @png.mkv: damaged data before frame 12 left out: the decoder rejected "
        "it ("},
       kClipFrames - 1},
      {"PngFrameRejectedStrict", "@png.mkv", "@out.mkv", true, 1, {"vfhost: @png.mkv: frame 12: "}},
      {"ManyDamagedFramesAreCounted", "@mjpeg-many.mkv", "@out.mkv", false, 0, ManyDamagedFrames()},
      {"UndamagedClip", "@good.mkv", "@out.mkv", true, 0, {}},
  };
}

class VfhostDamage : public ::testing::TestWithParam<DamageCase> {
 protected:
  static void SetUpTestSuite() {
    files_ = new ScratchDir;
    const ScratchDir& dir = *files_;
    const std::vector<uint8_t> jpeg = EncodeJpeg(MakeTestPicture(64, 48));
    WriteBytes(dir / "cut.jpg", CutWithEndMarker(jpeg));
    for (int i = 0; i < 4; ++i)
      WriteBytes(dir / ("seq_000" + std::to_string(i) + ".jpg"),
                 i == 2 ? CutWithEndMarker(jpeg) : jpeg);
    MakeClip("libx264", dir / "good.mkv");
    ZeroSecondHalf(dir / "good.mkv", 10, dir / "h264.mkv");
    MakeClip("mjpeg", dir / "good-mjpeg.mkv");
    FlipBytes(dir / "good-mjpeg.mkv", 12, 12, dir / "mjpeg.mkv");
    FlipBytes(dir / "good-mjpeg.mkv", 5, 20, dir / "mjpeg-many.mkv");
    MakeClip("png", dir / "good-png.mkv");
    // One byte of frame 12's pixel data: its checksum fails.
    std::vector<uint8_t> png = ReadBytes(dir / "good-png.mkv");
    const PacketPlace frame12 = VideoPackets(dir / "good-png.mkv").at(12);
    png.at(frame12.pos + frame12.size / 2) ^= 0x55;
    WriteBytes(dir / "png.mkv", png);
  }
  static void TearDownTestSuite() { delete files_; }
  static ScratchDir* files_;
};
ScratchDir* VfhostDamage::files_ = nullptr;

TEST_P(VfhostDamage, IsRefusedOrWarnedOfFrameByFrame) {
  const DamageCase& c = GetParam();
  const ScratchDir& dir = *files_;
  ScratchDir outputs;
  const std::string output = Replaced(c.output, "@", outputs);
  std::vector<std::string> args = {"render", "SundBlue", Replaced(c.input, "@", dir), "-o", output};
  if (c.strict) args.push_back("--strict");
  const VfhostRun run = RunVfhost(args);
  EXPECT_EQ(run.status, c.status) << run.err;
  const std::vector<std::string> lines = Lines(run.err);
  ASSERT_EQ(lines.size(), c.errorLines.size()) << run.err;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string begins = Replaced(c.errorLines[i], "@", dir);
    EXPECT_EQ(lines[i].rfind(begins, 0), 0u) << lines[i];
    if (begins.back() == '(' || begins.compare(begins.size() - 2, 2, ": ") == 0) {
      EXPECT_TRUE(NamesWhereWithAReason(lines[i], begins));
    }
  }
  // A refusal leaves nothing; a warning leaves every frame rendered.
  if (c.status != 0) {
    EXPECT_EQ(outputs.Files(), std::vector<std::string>{});
  } else if (output.find('%') == std::string::npos) {
    EXPECT_EQ(VideoPacketCount(output), c.framesOut);
  } else {
    EXPECT_EQ(outputs.Files().size(), size_t(c.framesOut));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, VfhostDamage, ::testing::ValuesIn(DamageCases()),
                         [](const auto& c) { return std::string(c.param.name); });

// --- salvage ---

// The frames ffmpeg decodes from a file, damaged or not.
int64_t FramesFfmpegDecodes(const std::string& path) {
  const CapturedRun run =
      RunCaptured({"ffmpeg", "-v", "quiet", "-i", path, "-map", "0:v", "-f", "framecrc", "-"});
  EXPECT_TRUE(run.started) << run.startError;
  const std::vector<std::string> lines = Lines(run.out);
  return std::count_if(lines.begin(), lines.end(),
                       [](const std::string& line) { return line.rfind("0,", 0) == 0; });
}

// The clip with the first bytes of every fifth packet from the third on
// scrambled: NAL headers broken, packets the decoder rejects outright.
void ScrambleEveryFifthPacket(const std::string& from, const std::string& to) {
  std::vector<uint8_t> bytes = ReadBytes(from);
  const std::vector<PacketPlace> places = VideoPackets(from);
  for (size_t frame = 2; frame < places.size(); frame += 5)
    for (size_t at = 4; at < std::min<size_t>(places[frame].size, 40); ++at)
      bytes[places[frame].pos + at] ^= uint8_t(0x5B + 31 * at);
  WriteBytes(to, bytes);
}

// A file cut in the middle of a packet: a copy that stopped early.
void CutInsidePacket(const std::string& from, size_t packet, const std::string& to) {
  std::vector<uint8_t> bytes = ReadBytes(from);
  const PacketPlace place = VideoPackets(from).at(packet);
  bytes.resize(place.pos + place.size / 2);
  WriteBytes(to, bytes);
}

// Damaged clips render what ffmpeg salvages from them, exit 0, every
// damage said on standard error.
TEST(VfhostSalvage, DamagedClipsRenderTheFramesFfmpegSalvages) {
  ScratchDir dir;
  MakeSharedOrFail({"ffmpeg",
                    "-v",
                    "error",
                    "-f",
                    "lavfi",
                    "-i",
                    "testsrc2=size=160x96:rate=25",
                    "-f",
                    "lavfi",
                    "-i",
                    "sine=duration=2.4",
                    "-frames:v",
                    "60",
                    "-c:v",
                    "libx264",
                    "-g",
                    "10",
                    "-c:a",
                    "aac",
                    "-movflags",
                    "+faststart",
                    dir / "good.mp4"});
  MakeSharedOrFail(
      {"ffmpeg", "-v", "error", "-i", dir / "good.mp4", "-c", "copy", dir / "good.mkv"});
  ScrambleEveryFifthPacket(dir / "good.mkv", dir / "noisy.mkv");
  CutInsidePacket(dir / "good.mp4", 26, dir / "cut.mp4");
  const struct {
    const char* input;
    const char* lastLine;  // how standard error ends; "@" the scratch folder
  } cases[] = {
      {"noisy.mkv", "vfhost: warning: @noisy.mkv: "},
      {"cut.mp4", "vfhost: note: @cut.mp4: 26 of the 60 frames its container announces came"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string input = dir / c.input;
    const int64_t salvaged = FramesFfmpegDecodes(input);
    EXPECT_LT(salvaged, 60);
    EXPECT_GT(salvaged, 20);
    const std::string output = dir / (std::string(c.input) + ".out.mkv");
    const VfhostRun run = RunVfhost({"render", "SundBlue", input, "-o", output});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(FramesFfmpegDecodes(output), salvaged);
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines)
      EXPECT_TRUE(line.rfind("vfhost: warning: ", 0) == 0 || line.rfind("vfhost: note: ", 0) == 0)
          << line;
    EXPECT_EQ(lines.back().rfind(Replaced(c.lastLine, "@", dir), 0), 0u) << lines.back();
    // Damage is refused when asked.
    const VfhostRun strict = RunVfhost({"render", "SundBlue", input, "-o", output, "--strict"});
    EXPECT_EQ(strict.status, 1) << strict.err;
  }
}

// --- time stamps ---

// The time of every video frame shown, from the first sound packet's, in
// order. A player leaves out the frames of packets outside the container's
// edit list, and so does vfhost: the frames shown are what the file holds.
std::vector<double> VideoTimesFromTheSound(const std::string& path) {
  auto times = [&](const char* stream, const char* entry) {
    std::vector<double> found;
    for (const std::string& line :
         Lines(RunOrFail({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                          entry, "-of", "csv=p=0", path}))) {
      const std::string value = line.substr(0, line.find(','));
      if (!value.empty()) found.push_back(std::strtod(value.c_str(), nullptr));
    }
    std::sort(found.begin(), found.end());
    return found;
  };
  std::vector<double> video = times("v", "frame=best_effort_timestamp_time");
  const std::vector<double> sound = times("a", "packet=pts_time");
  EXPECT_FALSE(sound.empty()) << path << " has no sound";
  for (double& time : video) time -= sound.empty() ? 0 : sound.front();
  return video;
}

std::string VideoTimeBase(const std::string& path) {
  return Lines(RunOrFail({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                          "stream=time_base", "-of", "csv=p=0", path}))
      .at(0);
}

struct TimingCase {
  const char* input;
  const char* output;
};
void PrintTo(const TimingCase& c, std::ostream* out) { *out << c.input << " -> " << c.output; }

class VfhostTimestamps : public ::testing::TestWithParam<TimingCase> {
 protected:
  static void SetUpTestSuite() {
    files_ = new ScratchDir;
    const ScratchDir& dir = *files_;
    // 25 frames at 25 per second, then 20 at alternately 0.08 and 0.12 s:
    // a clip whose frame rate changes, with 3.4 s of sound. (ffmpeg 7.1
    // ends its edit list where the last frame begins, so it shows 44.)
    MakeSharedOrFail({"ffmpeg",
                      "-v",
                      "error",
                      "-f",
                      "lavfi",
                      "-i",
                      "testsrc2=size=96x64:rate=25",
                      "-f",
                      "lavfi",
                      "-i",
                      "sine=frequency=440:duration=3.4",
                      "-filter:v",
                      "trim=end_frame=45,setpts='if(lt(N,25),N/25,1+(N-25)/10)/TB'",
                      "-fps_mode",
                      "passthrough",
                      "-c:v",
                      "libx264",
                      "-c:a",
                      "aac",
                      dir / "vfr.mp4"});
    MakeSharedOrFail(
        {"ffmpeg", "-v", "error", "-i", dir / "vfr.mp4", "-c", "copy", dir / "vfr.ts"});
    MakeSharedOrFail({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=96x64:rate=25",
                      "-f", "lavfi", "-i", "sine=frequency=440:duration=1.2", "-frames:v", "30",
                      "-c:v", "libx264", "-c:a", "aac", dir / "cfr.mp4"});
    // Matroska starts the sound at 0 and the picture 23 ms later, between
    // two ticks of the frame rate.
    MakeSharedOrFail(
        {"ffmpeg", "-v", "error", "-i", dir / "cfr.mp4", "-c", "copy", dir / "cfr.mkv"});
  }
  static void TearDownTestSuite() { delete files_; }
  static ScratchDir* files_;
};
ScratchDir* VfhostTimestamps::files_ = nullptr;

// Every frame keeps its time, to the output's tick, next to the sound: the
// video ends with its sound, whatever the container or the codec.
TEST_P(VfhostTimestamps, EveryFrameKeepsItsTimeNextToTheSound) {
  const TimingCase& c = GetParam();
  const std::string input = *files_ / c.input;
  ScratchDir dir;
  const std::string output = dir / c.output;
  const VfhostRun run = RunVfhost({"render", "SundBlue", input, "-o", output});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<double> expected = VideoTimesFromTheSound(input);
  const std::vector<double> actual = VideoTimesFromTheSound(output);
  ASSERT_EQ(actual.size(), expected.size());
  // Every frame vfhost writes is shown, none left out by an edit list.
  EXPECT_EQ(VideoPacketCount(output), int64_t(actual.size()));
  // AVI counts frames: there a frame may sit up to one frame (0.04 s) off
  // its time next to the sound, which AVI shifts to start at 0.
  const bool avi = std::string(c.output).find(".avi") != std::string::npos;
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_NEAR(actual[i], expected[i], avi ? 0.0405 : 0.0015) << "frame " << i;
  // Its clock is the frame rate, which players show.
  if (avi) {
    EXPECT_EQ(VideoTimeBase(output), "1/25");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, VfhostTimestamps,
    ::testing::Values(TimingCase{"vfr.mp4", "out.mkv"}, TimingCase{"vfr.mp4", "out.mp4"},
                      TimingCase{"vfr.mp4", "out.mov"}, TimingCase{"vfr.mp4", "out.avi"},
                      TimingCase{"vfr.mp4", "out.ts"}, TimingCase{"vfr.ts", "out.mp4"},
                      TimingCase{"vfr.ts", "out.avi"}, TimingCase{"vfr.ts", "out.nut"},
                      TimingCase{"cfr.mp4", "out.avi"}, TimingCase{"cfr.mp4", "out.mkv"},
                      TimingCase{"cfr.mkv", "out.ts"}, TimingCase{"cfr.mkv", "out.m2ts"},
                      TimingCase{"vfr.ts", "out.ts"}),
    [](const auto& c) {
      std::string name = std::string(c.param.input) + "_to_" + c.param.output;
      std::replace(name.begin(), name.end(), '.', '_');
      return name;
    });

// YUV4MPEG has no time stamps: its header's frame rate is all a player
// has, so it must be the input's rather than the clock of the input's
// container (1000 for Matroska).
TEST(VfhostTimestampsY4m, TheHeaderCarriesTheFrameRate) {
  ScratchDir dir;
  MakeSharedOrFail({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25",
                    "-frames:v", "10", "-c:v", "libx264", dir / "in.mkv"});
  const VfhostRun run = RunVfhost({"render", "SundBlue", dir / "in.mkv", "-o", dir / "out.y4m"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<uint8_t> bytes = ReadBytes(dir / "out.y4m");
  const std::string header(bytes.begin(), std::find(bytes.begin(), bytes.end(), uint8_t('\n')));
  EXPECT_NE(header.find(" F25:1 "), std::string::npos) << header;
}

// --- colours ---

struct ColourCase {
  const char* name;
  const char* matrix;  // as the scale filter names it
  const char* space;   // as the stream says it
  const char* range;   // "tv" (limited) or "pc" (full)
};
void PrintTo(const ColourCase& c, std::ostream* out) { *out << c.name; }

constexpr int32_t kColourWidth = 160, kColourHeight = 96;
constexpr int kColourFrames = 12;

std::string ScaleRange(const ColourCase& c) {
  return std::string(c.range) == "pc" ? "full" : "limited";
}

class VfhostColours : public ::testing::TestWithParam<ColourCase> {
 protected:
  void SetUp() override {
    const ColourCase& c = GetParam();
    MakeSharedOrFail({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                      "testsrc2=size=" + std::to_string(kColourWidth) + "x" +
                          std::to_string(kColourHeight) + ":rate=25",
                      "-frames:v", std::to_string(kColourFrames), "-vf",
                      std::string("scale=out_color_matrix=") + c.matrix +
                          ":out_range=" + ScaleRange(c) + ",format=yuv420p",
                      "-colorspace", c.space, "-color_range", c.range, "-c:v", "libx264", Input()});
  }
  std::string Input() const { return dir_ / "in.mp4"; }
  // The input's frames as libav converts them itself.
  std::vector<Picture> Decoded() const {
    return DecodeWithFfmpeg(Input(), kColourWidth, kColourHeight);
  }
  std::vector<Picture> Sequence(const std::string& prefix, size_t count) const {
    std::vector<Picture> frames;
    for (size_t i = 0; i < count; ++i) {
      Picture frame;
      std::string error;
      EXPECT_TRUE(
          ReadPicture(SequenceFileName(dir_ / (prefix + "_%04d.bmp"), int(i)), &frame, &error))
          << error;
      frames.push_back(std::move(frame));
    }
    return frames;
  }
  std::string Tags(const std::string& path) const {
    return Lines(RunOrFail({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                            "stream=color_range,color_space", "-of", "csv=p=0", path}))
        .at(0);
  }
  ScratchDir dir_;
};

// Every frame is converted with the clip's own matrix and range, as libav
// converts it, whether it passes through or is rendered.
TEST_P(VfhostColours, EveryFrameIsReadAsLibavReadsIt) {
  const std::vector<Picture> decoded = Decoded();
  ASSERT_EQ(decoded.size(), size_t(kColourFrames));
  const VfhostRun passed =
      RunVfhost({"render", "SundBlue", Input(), "-o", dir_ / "pass_%04d.bmp", "--key", "0:1:10"});
  ASSERT_EQ(passed.status, 0) << passed.err;
  const VfhostRun rendered =
      RunVfhost({"render", "SundBlue", Input(), "-o", dir_ / "render_%04d.bmp"});
  ASSERT_EQ(rendered.status, 0) << rendered.err;
  const std::vector<Picture> passes = Sequence("pass", decoded.size());
  const std::vector<Picture> renders = Sequence("render", decoded.size());
  const std::vector<KeySpec> keys = {{0, std::nullopt}, {kColourFrames - 1, std::nullopt}};
  for (size_t i = 0; i < decoded.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const int passDifference = LargestDifference(decoded[i], passes[i]);
    EXPECT_GE(passDifference, 0);
    EXPECT_LE(passDifference, 1);
    const int renderDifference = LargestDifference(
        RenderThroughLibrary("SundBlue", keys, decoded[i], int32_t(i)), renders[i]);
    EXPECT_GE(renderDifference, 0);
    EXPECT_LE(renderDifference, 1);
  }
}

// A YUV output keeps the input's matrix and range, tagged as it stores
// them: its samples are libav's own conversion of the frames vfhost passed
// on, with that matrix and range (in 4:4:4, so that the ways of halving
// the colour planes do not come into it).
TEST_P(VfhostColours, OutputsHoldWhatTheirTagsSay) {
  const ColourCase& c = GetParam();
  ASSERT_EQ(
      RunVfhost({"render", "SundBlue", Input(), "-o", dir_ / "pass_%04d.bmp", "--key", "0:1:10"})
          .status,
      0);
  const std::string lossless = dir_ / "out.mkv";
  const VfhostRun run = RunVfhost({"render", "SundBlue", Input(), "-o", lossless, "--key", "0:1:10",
                                   "--vcodec", "ffv1", "--pix-fmt", "yuv444p"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string tags = std::string(c.range) + "," + c.space;
  EXPECT_EQ(Tags(lossless), tags);
  const std::string stored =
      RunOrFail({"ffmpeg", "-v", "error", "-i", lossless, "-f", "rawvideo", "-"});
  const std::string expected =
      RunOrFail({"ffmpeg", "-v", "error", "-i", dir_ / "pass_%04d.bmp", "-vf",
                 std::string("scale=out_color_matrix=") + c.matrix + ":out_range=" + ScaleRange(c),
                 "-pix_fmt", "yuv444p", "-f", "rawvideo", "-"});
  ASSERT_EQ(stored.size(), expected.size());
  ASSERT_EQ(stored.size(), size_t(kColourFrames) * kColourWidth * kColourHeight * 3);
  int largest = 0;
  for (size_t i = 0; i < stored.size(); ++i)
    largest = std::max(largest, std::abs(int(uint8_t(stored[i])) - int(uint8_t(expected[i]))));
  EXPECT_LE(largest, 1);
  // The default output too: its tag is the input's, and it reads back as
  // the input did, within what the encoder loses (about 2.5 on average; a
  // range tagged wrong is off by 18).
  const std::string usual = dir_ / "out.mp4";
  ASSERT_EQ(RunVfhost({"render", "SundBlue", Input(), "-o", usual, "--key", "0:1:10"}).status, 0);
  EXPECT_EQ(Tags(usual), tags);
  const std::vector<Picture> in = Decoded(),
                             out = DecodeWithFfmpeg(usual, kColourWidth, kColourHeight);
  ASSERT_EQ(out.size(), in.size());
  double total = 0;
  for (size_t i = 0; i < in.size(); ++i)
    for (int32_t y = 0; y < kColourHeight; ++y)
      for (int32_t x = 0; x < kColourWidth; ++x)
        for (int ch = 0; ch < 3; ++ch)
          total += std::abs(int(in[i].pixel(x, y)[ch]) - int(out[i].pixel(x, y)[ch]));
  EXPECT_LT(total / (double(in.size()) * kColourWidth * kColourHeight * 3), 5.0);
}

INSTANTIATE_TEST_SUITE_P(Table, VfhostColours,
                         ::testing::Values(ColourCase{"Bt601Limited", "bt601", "smpte170m", "tv"},
                                           ColourCase{"Bt601Full", "bt601", "smpte170m", "pc"},
                                           ColourCase{"Bt709Limited", "bt709", "bt709", "tv"},
                                           ColourCase{"Bt709Full", "bt709", "bt709", "pc"},
                                           ColourCase{"Bt2020Limited", "bt2020", "bt2020nc", "tv"},
                                           ColourCase{"Bt2020Full", "bt2020", "bt2020nc", "pc"}),
                         [](const auto& c) { return std::string(c.param.name); });

// Frames that come as RGB become limited-range YUV with BT.601's matrix, as
// libav converts them, and the output says so (an HD clip that says
// nothing is shown with BT.709's matrix).
TEST(VfhostColoursFromRgb, RgbFramesBecomeBt601LimitedYuvAndSaySo) {
  ScratchDir dir;
  MakeSharedOrFail({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25",
                    "-frames:v", "5", "-c:v", "ffv1", "-pix_fmt", "bgr0", dir / "rgb.mkv"});
  const std::string output = dir / "out.mkv";
  const VfhostRun run = RunVfhost({"render", "SundBlue", dir / "rgb.mkv", "-o", output, "--key",
                                   "0:1:10", "--vcodec", "ffv1", "--pix-fmt", "yuv444p"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Lines(RunOrFail({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                             "stream=color_range,color_space", "-of", "csv=p=0", output}))
                .at(0),
            "tv,smpte170m");
  const std::string stored =
      RunOrFail({"ffmpeg", "-v", "error", "-i", output, "-f", "rawvideo", "-"});
  const std::string expected = RunOrFail({"ffmpeg", "-v", "error", "-i", dir / "rgb.mkv", "-vf",
                                          "scale=out_color_matrix=bt601:out_range=limited",
                                          "-pix_fmt", "yuv444p", "-f", "rawvideo", "-"});
  ASSERT_EQ(stored.size(), expected.size());
  ASSERT_EQ(stored.size(), size_t(5) * 64 * 48 * 3);
  int largest = 0;
  for (size_t i = 0; i < stored.size(); ++i)
    largest = std::max(largest, std::abs(int(uint8_t(stored[i])) - int(uint8_t(expected[i]))));
  EXPECT_LE(largest, 1);
}

// YUV4MPEG counts frames at the rate in its header: a clip whose frame
// rate varies keeps its length there only with frames repeated where the
// clip has none and dropped where two share a tick, as ffmpeg does it.
TEST(VfhostTimestampsY4m, AVariableRateKeepsItsLengthInFrames) {
  ScratchDir dir;
  // 25 frames at 25 per second, then 20 at 0.1 s, 2.5 ticks, then three
  // within a tick: two of them at 2.9 and 2.91 s, the third at 2.915 s.
  MakeSharedOrFail(
      {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-filter:v",
       "trim=end_frame=47,settb=1/1000,setpts='if(lt(N,25),N/25,if(lt(N,45),1+(N-25)/"
       "10,if(eq(N,45),2.91,2.915)))/TB'",
       "-fps_mode", "passthrough", "-enc_time_base", "1/1000", "-c:v", "libx264", dir / "vfr.mkv"});
  const VfhostRun run = RunVfhost({"render", "SundBlue", dir / "vfr.mkv", "-o", dir / "out.y4m"});
  ASSERT_EQ(run.status, 0) << run.err;
  MakeSharedOrFail(
      {"ffmpeg", "-v", "error", "-i", dir / "vfr.mkv", "-pix_fmt", "yuv420p", dir / "ffmpeg.y4m"});
  auto frames = [](const std::string& path) {
    return RunOrFail({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                      "stream=nb_read_frames", "-of", "csv=p=0", path});
  };
  EXPECT_EQ(frames(dir / "out.y4m"), frames(dir / "ffmpeg.y4m"));
  // The rate libav reads from the clip, which the header takes, depends on
  // its version: FFmpeg 5.1's Matroska writer leaves this clip at 25 per
  // second, 7.1's at 50. Either way 0 to 2.96 s is kept.
  const struct {
    const char* inputRate;
    const char* frames;
    const char* note;
  } rates[] = {
      {"25/1\n", "75\n", "at 25 per second: 29 repeated and 1 dropped"},
      {"50/1\n", "148\n", "at 50 per second: 101 repeated and 0 dropped"},
  };
  const std::string inputRate =
      RunOrFail({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                 "stream=r_frame_rate", "-of", "csv=p=0", dir / "vfr.mkv"});
  const auto rate = std::find_if(std::begin(rates), std::end(rates),
                                 [&](const auto& r) { return inputRate == r.inputRate; });
  ASSERT_NE(rate, std::end(rates)) << "the clip's rate is " << inputRate;
  EXPECT_EQ(frames(dir / "out.y4m"), rate->frames);
  EXPECT_EQ(run.err, "vfhost: note: " + dir / "out.y4m" +
                         ": the yuv4mpegpipe container counts frames " + rate->note +
                         " to keep the times of the input's frames\n");
}

// --- orientation ---

std::string Rotation(const std::string& path) {
  const std::vector<std::string> lines =
      Lines(RunOrFail({"ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                       "stream_side_data=rotation", "-of", "csv=p=0", path}));
  return lines.empty() ? "" : lines[0];
}

// An MP4 whose video track's matrix turns it a quarter: ffmpeg writes no
// rotation of its own here, so the test sets the track header's matrix.
void MakeTurnedClip(const std::string& path) {
  MakeSharedOrFail({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=96x64:rate=25",
                    "-frames:v", "10", "-c:v", "libx264", path});
  std::vector<uint8_t> bytes = ReadBytes(path);
  const uint8_t tkhd[] = {'t', 'k', 'h', 'd'};
  const auto found = std::search(bytes.begin(), bytes.end(), std::begin(tkhd), std::end(tkhd));
  ASSERT_NE(found, bytes.end());
  ASSERT_EQ(*(found + 4), 0) << "a version 0 track header";
  // Version and flags, times, track, duration, layer, group, volume: 40
  // bytes, then the nine 32-bit numbers of the matrix.
  const int32_t matrix[9] = {0, 0x10000, 0, -0x10000, 0, 0, 0, 0, 0x40000000};
  auto at = found + 4 + 40;
  for (int32_t value : matrix)
    for (int shift = 24; shift >= 0; shift -= 8) *at++ = uint8_t(uint32_t(value) >> shift);
  WriteBytes(path, bytes);
}

// The frames are rendered as stored: the rotation goes on where the output
// can hold it, and the user hears where it cannot.
TEST(VfhostOrientation, AClipsRotationIsKeptOrItsLossNamed) {
  ScratchDir dir;
  MakeTurnedClip(dir / "turned.mp4");
  ASSERT_EQ(Rotation(dir / "turned.mp4"), "-90");
  const struct {
    const char* output;
    bool kept;
  } cases[] = {{"out.mp4", true}, {"out.mov", true}, {"out.mkv", false}, {"out_%04d.png", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const std::string output = dir / c.output;
    const VfhostRun run = RunVfhost({"render", "SundBlue", dir / "turned.mp4", "-o", output});
    ASSERT_EQ(run.status, 0) << run.err;
    if (c.kept) {
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(Rotation(output), "-90");
    } else {
      EXPECT_EQ(run.err, "vfhost: note: " + (dir / "turned.mp4") +
                             " asks players to turn its frames 90 degrees clockwise; " + output +
                             " cannot say so and shows them as stored (MP4 and MOV outputs keep "
                             "the rotation)\n");
    }
  }
}

// A JPEG with an EXIF block holding only the orientation.
std::vector<uint8_t> WithOrientation(const std::vector<uint8_t>& jpeg, int orientation) {
  const std::vector<uint8_t> exif = {'E',  'x',
                                     'i',  'f',
                                     0,    0,  // APP1 as EXIF
                                     'M',  'M',
                                     0,    42,
                                     0,    0,
                                     0,    8,  // big-endian TIFF, first folder at 8
                                     0,    1,  // one entry
                                     0x01, 0x12,
                                     0,    3,
                                     0,    0,
                                     0,    1,  // orientation, one 16-bit number
                                     0,    uint8_t(orientation),
                                     0,    0,
                                     0,    0,
                                     0,    0};  // its value; no next folder
  const size_t length = exif.size() + 2;
  std::vector<uint8_t> out = {0xFF, 0xD8, 0xFF, 0xE1, uint8_t(length >> 8), uint8_t(length)};
  out.insert(out.end(), exif.begin(), exif.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());  // after its own SOI
  return out;
}

enum Colour { kRed, kGreen, kBlue, kWhite };
const uint8_t kBgr[4][3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}};

// 32 x 16 in four quarters: red, green on top, blue, white below.
Picture Quarters() {
  Picture picture = Picture::Blank(32, 16);
  FillRect(&picture, 0, 0, 16, 8, kBgr[kRed]);
  FillRect(&picture, 16, 0, 16, 8, kBgr[kGreen]);
  FillRect(&picture, 0, 8, 16, 8, kBgr[kBlue]);
  FillRect(&picture, 16, 8, 16, 8, kBgr[kWhite]);
  return picture;
}

bool Near(const uint8_t* pixel, Colour colour) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(int(pixel[i]) - int(kBgr[colour][i])) > 40) return false;
  return true;
}

struct OrientationCase {
  int orientation;
  int32_t width, height;
  Colour topLeft, topRight;
};

// Pictures are read as viewers show them: turned and mirrored as their
// EXIF orientation says.
TEST(VfhostOrientation, JpegPicturesStandAsTheirExifOrientationSays) {
  const OrientationCase cases[] = {{1, 32, 16, kRed, kGreen},   {2, 32, 16, kGreen, kRed},
                                   {3, 32, 16, kWhite, kBlue},  {4, 32, 16, kBlue, kWhite},
                                   {5, 16, 32, kRed, kBlue},    {6, 16, 32, kBlue, kRed},
                                   {7, 16, 32, kWhite, kGreen}, {8, 16, 32, kGreen, kWhite}};
  ScratchDir dir;
  const std::vector<uint8_t> jpeg = EncodeJpeg(Quarters());
  for (const OrientationCase& c : cases) {
    SCOPED_TRACE("orientation " + std::to_string(c.orientation));
    const std::string path = dir / ("o" + std::to_string(c.orientation) + ".jpg");
    WriteBytes(path, WithOrientation(jpeg, c.orientation));
    Picture read;
    std::string error;
    ASSERT_TRUE(ReadPicture(path, &read, &error)) << error;
    ASSERT_EQ(read.width, c.width);
    ASSERT_EQ(read.height, c.height);
    // The middle of the top quarters, away from the edges JPEG blurs.
    EXPECT_TRUE(Near(read.pixel(c.width / 4, c.height / 4), c.topLeft));
    EXPECT_TRUE(Near(read.pixel(3 * c.width / 4, c.height / 4), c.topRight));
  }
  // The rendered picture is the upright one.
  const VfhostRun run = RunVfhost({"render", "SundBlue", dir / "o6.jpg", "-o", dir / "out.png"});
  ASSERT_EQ(run.status, 0) << run.err;
  Picture rendered;
  std::string error;
  ASSERT_TRUE(ReadPicture(dir / "out.png", &rendered, &error)) << error;
  EXPECT_EQ(rendered.width, 16);
  EXPECT_EQ(rendered.height, 32);
}

}  // namespace
