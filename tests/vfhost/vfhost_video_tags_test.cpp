// What goes on from the input besides the picture: its colour description,
// its tags, chapters and timecode, or a note on what was lost.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/vfhost_video_clip.h"

namespace {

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

}  // namespace
