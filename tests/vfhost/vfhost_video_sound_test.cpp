// vfhost on video with sound: sound copied packet for packet, kept as
// sound or refused in vfhost's own words, or dropped.
#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/vfhost_video_clip.h"

namespace {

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

}  // namespace
