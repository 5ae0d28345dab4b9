/*
 * Helpers shared by the vfhost video tests, built on ffmpeg and ffprobe run as child processes:
 * decoding frames, listing stream kinds, hashing sound packets, writing a clip with one damaged
 * PNG frame, and interrupting a render once it is under way. The fixture's static members are
 * defined here and stay empty until SetUpTestSuite fills them.
 */
#include "tests/support/vfhost_video_clip.h"

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "tests/support/child_process.h"

std::vector<Picture> DecodeFrames(const std::string& path) {
  return DecodeWithFfmpeg(path, kWidth, kHeight);
}

std::string StreamTypes(const std::string& path) {
  const CapturedRun run = RunCaptured(
      {"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0", path});
  EXPECT_EQ(run.status, 0) << run.err;
  std::string types;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    while (!line.empty() && line.back() == ',') line.pop_back();
    if (!line.empty()) types += line + "\n";
  }
  return types;
}

std::string Text(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Null until SetUpTestSuite creates the folder; TearDownTestSuite deletes it.
ScratchDir* VfhostVideo::clips_ = nullptr;
bool VfhostVideo::ready_ = false;
std::string VfhostVideo::setupError_;

const std::vector<std::string> kLossless = {"--vcodec", "ffv1", "--pix-fmt", "bgr0"};

std::string SoundPackets(const std::string& path) {
  // -map 0:a with -c copy passes the sound packets through undecoded, and the md5 muxer hashes
  // them to stdout, so equal sound gives equal text.
  return RunOrFail(
      {"ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-c", "copy", "-f", "md5", "-"});
}

void WriteDamagedClip(const ScratchDir& dir, const std::string& name, int damaged) {
  MakeSharedOrFail({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=98x66:rate=25",
                    "-frames:v", "8", "-c:v", "png", dir / "png-frames.mkv"});
  std::vector<uint8_t> clip = ReadBytes(dir / "png-frames.mkv");
  const std::string bytes(clip.begin(), clip.end());
  size_t at = 0;
  // Each search starts past the previous hit, so damaged + 1 searches land on the signature of
  // frame damaged: for damaged 2, the third.
  for (int frame = 0; frame <= damaged; ++frame) at = bytes.find("\x89PNG", at + 1);
  ASSERT_NE(at, std::string::npos);
  const size_t data = bytes.find("IDAT", at);
  clip[data + 40] ^= 0x55;
  WriteBytes(dir / name, clip);
  std::filesystem::remove(dir / "png-frames.mkv");
}

void InterruptOnceUnderWay(const ScratchDir& dir, const std::string& clip,
                           const std::string& output, int signalNumber, size_t filesBefore) {
  ChildProcess vfhost;
  std::string error;
  ASSERT_TRUE(vfhost.Start({VfhostPath(), "render", "SundBlue", clip, "-o", output},
                           ChildProcess::Options{}, &error))
      << error;
  // Generous: under ThreadSanitizer on a machine running other stages, the
  // first file has taken over 20 s; the wait ends as soon as it appears.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // Polls every 10 ms and stops as soon as a new file appears or at the deadline; the assertion
  // below tells the two apart.
  while (dir.Files().size() == filesBefore && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(dir.Files().size(), filesBefore);
  vfhost.Signal(signalNumber);
  int status = -1;
  // The child is killed on timeout so it does not outlive the test.
  if (!vfhost.WaitFor(std::chrono::seconds(60), &status)) {
    vfhost.Kill();
    FAIL() << "vfhost did not stop within 60 s of the signal";
  }
  EXPECT_EQ(status, 1);
  EXPECT_EQ(Lines(vfhost.ErrorText()), std::vector<std::string>{"vfhost: interrupted"});
}
