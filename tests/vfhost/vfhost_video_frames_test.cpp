// vfhost on video, end to end: every frame as the module renders it through
// the library at its position, the parameters of every frame, ranges and the
// pieces they join into, and frames counted as a clip's container and edit
// list give them.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/vfhost_video_clip.h"

namespace {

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

}  // namespace
