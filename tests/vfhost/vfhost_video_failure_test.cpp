// vfhost on bad video input and failed renders: one clear line, and no
// partial output left behind.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/vfhost_video_clip.h"

namespace {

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
                 "@zero-frames.y4m: no video frames: its video stream holds no packet that can be "
                 "read"},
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

}  // namespace
