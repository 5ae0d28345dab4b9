// vfhost's outputs by container and codec: the streams a container cannot
// hold, HLS and its subtitles, named encoders and their options.
#include <gtest/gtest.h>

#include "tests/support/vfhost_video_clip.h"

namespace {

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

}  // namespace
