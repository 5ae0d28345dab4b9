// The clip the vfhost video tests share (made once per CTest run), their
// fixture, and the helpers more than one of their files uses.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/shared_fixtures.h"
#include "tests/support/vfhost_test_support.h"

constexpr int32_t kWidth = 98, kHeight = 66;  // 294-byte rows: our frames need padding
constexpr int32_t kFrames = 30;

// Decoded frames of a clip.
std::vector<Picture> DecodeFrames(const std::string& path);

// The kinds of a file's streams, a line each. ffprobe lists an MPEG-TS
// program's streams again, and how it separates the program's part differs
// between versions (5.1: "video," and an empty line; 7.1: "video,"): the
// empty lines and the commas are left out.
std::string StreamTypes(const std::string& path);

std::string Text(const std::string& path);

std::vector<std::string> Lines(const std::string& text);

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

extern const std::vector<std::string> kLossless;

// The sound's packets, as ffmpeg hashes them.
std::string SoundPackets(const std::string& path);

// `name`: a clip of eight PNG frames in which frame `damaged` (from 0) has
// a damaged chunk.
void WriteDamagedClip(const ScratchDir& dir, const std::string& name, int damaged);

// Starts rendering `clip` to `output`, waits until files beyond the
// `filesBefore` in `dir` appear (the render is under way), sends
// `signalNumber` and expects vfhost to stop with exit 1 and one line.
void InterruptOnceUnderWay(const ScratchDir& dir, const std::string& clip,
                           const std::string& output, int signalNumber, size_t filesBefore);
