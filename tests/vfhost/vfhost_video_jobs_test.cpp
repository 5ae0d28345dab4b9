// vfhost's render jobs within the memory budget for frames in flight, and
// a render stopped by a signal.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include "tests/support/child_process.h"
#include "tests/support/vfhost_video_clip.h"

namespace {

// Every job holds frames: jobs past the memory budget for frames in flight
// are not started, and vfhost says so. The output does not depend on it.
TEST_F(VfhostVideo, JobsBeyondTheMemoryBudgetAreLowered) {
  ScratchDir dir;
  MakeSharedOrFail({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25",
                    "-frames:v", "3", "-c:v", "ffv1", dir / "hd.mkv"});
  const struct {
    const char* jobs;
    const char* note;
  } cases[] = {{"256",
                "vfhost: note: --jobs 256 lowered to 5: each job holds two 1920 x 1080 frames "
                "(12 MB), and frames in flight stay within 96 MB\n"},
               {"5", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.jobs);
    const std::string output = dir / (std::string("out-") + c.jobs + ".mkv");
    const VfhostRun run = RunVfhost({"render", "SundRed", dir / "hd.mkv", "-o", output, "--jobs",
                                     c.jobs, "--vcodec", "ffv1", "--pix-fmt", "bgr0"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, c.note);
  }
  EXPECT_EQ(ReadBytes(dir / "out-256.mkv"), ReadBytes(dir / "out-5.mkv"));
}

// At 4K a single job with the frames feeding the decoder and the encoder
// holds more than the budget: the note says so, rather than that frames
// in flight stay within it.
TEST_F(VfhostVideo, TheNoteOnLoweredJobsIsTrueAtEverySize) {
  ScratchDir dir;
  RunOrFail({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=gray:s=3840x2160:rate=25",
             "-frames:v", "1", "-c:v", "ffv1", dir / "uhd.mkv"});
  const VfhostRun run = RunVfhost({"render", "SundBlue", dir / "uhd.mkv", "-o", dir / "out.mkv",
                                   "--jobs", "8", "--vcodec", "ffv1"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "vfhost: note: --jobs 8 lowered to 1: each job holds two 3840 x 2160 frames (47 MB), "
            "and a single job already holds 190 MB in flight with the frames that feed the "
            "decoder and the encoder, more than frames in flight may take (96 MB)\n");
}

// What --jobs adds to a render stays within the budget for frames in
// flight (96 MB), whatever is asked: --jobs 256 on 1080p used to add 146 MB.
// The codecs' own memory is the same for both runs and drops out.
TEST_F(VfhostVideo, ManyJobsAddNoMoreThanTheFramesInFlightBudget) {
  if (kUnderMemorySanitizer)
    GTEST_SKIP() << "resident sizes under a sanitizer include its shadow memory";
  ScratchDir dir;
  MakeSharedOrFail({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25",
                    "-frames:v", "20", "-c:v", "mpeg4", "-q:v", "5", dir / "hd.mp4"});
  int64_t peakKb[2] = {0, 0};
  const char* jobs[2] = {"1", "256"};
  for (int i = 0; i < 2; ++i) {
    const CapturedRun run = RunCaptured({VfhostPath(), "render", "SundBlue", dir / "hd.mp4", "-o",
                                         dir / (std::string("out-") + jobs[i] + ".mp4"), "--jobs",
                                         jobs[i], "--vcodec", "mpeg4", "--audio", "drop"});
    ASSERT_TRUE(run.started) << run.startError;
    ASSERT_EQ(run.status, 0) << run.err;
    peakKb[i] = run.peakResidentKb;
  }
  EXPECT_LT(peakKb[1] - peakKb[0], 96 * 1024)
      << "--jobs 1: " << peakKb[0] << " KiB, --jobs 256: " << peakKb[1] << " KiB";
}

// A signal in the middle of a render: one line, no output, no temporary file.
TEST_F(VfhostVideo, InterruptedRenderLeavesNoOutput) {
  ScratchDir dir;
  // Long enough that the render is still running when the signal comes.
  const std::string clip = dir / "long.mkv";
  MakeSharedOrFail({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25",
                    "-frames:v", "1500", "-c:v", "ffv1", clip});
  const std::vector<std::string> before = dir.Files();
  const std::pair<const char*, int> cases[] = {
      {"out.mkv", SIGTERM}, {"out_%04d.bmp", SIGTERM}, {"out.mkv", SIGHUP}, {"out.mkv", SIGINT}};
  for (const auto& [output, signalNumber] : cases) {
    SCOPED_TRACE(std::string(output) + " " + strsignal(signalNumber));
    ASSERT_NO_FATAL_FAILURE(
        InterruptOnceUnderWay(dir, clip, dir / output, signalNumber, before.size()));
    EXPECT_EQ(dir.Files(), before);
  }
}

}  // namespace
