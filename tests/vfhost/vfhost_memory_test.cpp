// vfhost when memory runs out: one allocation of the process fails (our
// preloaded allocator makes the Nth one fail), at points spread over a whole
// render, from the first allocation of the program on. Each run ends with
// one line and exit status 1 and leaves nothing behind, or takes the
// failure in its stride and writes exactly what a run without one writes;
// never an abort or a signal.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/picture_files.h"
#include "tests/support/processor_pair.h"
#include "tests/support/shared_fixtures.h"
#include "tests/support/vfhost_test_support.h"
#include "tools/common/sanitizers.h"
#include "tools/media/image_io.h"
#include "tools/picture/picture.h"

namespace {

struct RenderCase {
  const char* name;
  const char* input;   // made by SetUpTestSuite
  const char* output;  // an extension
  int points;          // runs, each with one allocation failing
};
void PrintTo(const RenderCase& c, std::ostream* out) { *out << c.name; }

// What one run with a failing allocation did wrong; empty when nothing.
struct Verdict {
  int64_t point = 0;
  std::string fault;
};

class VfhostFailingAllocation : public ::testing::TestWithParam<RenderCase> {
 protected:
  static void SetUpTestSuite() {
    files_ = new ScratchDir;
    // A small H.264 clip with sound: decoder and encoder threads, the
    // muxer, copied packets.
    MakeSharedOrFail({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25",
                      "-f", "lavfi", "-i", "sine=duration=0.4", "-frames:v", "10", "-c:v",
                      "libx264", "-c:a", "aac", *files_ / "clip.mp4"});
    std::vector<uint8_t> png;
    std::string error;
    ASSERT_TRUE(EncodePng(MakeTestPicture(96, 64), &png, &error)) << error;
    WriteBytes(*files_ / "picture.png", png);
  }
  static void TearDownTestSuite() { delete files_; }

  void SetUp() override {
#ifdef SUND_SANITIZED
    GTEST_SKIP() << "the sanitizers' allocator cannot have another preloaded in front of it";
#endif
  }

  static std::vector<std::string> Args(const std::string& output) {
    return {"render", "SundBlue", *files_ / GetParam().input, "-o", output};
  }

  // The environment of a run whose allocation `point` fails (0: none), or
  // that counts its allocations into `countFile`.
  static std::vector<std::string> Environment(int64_t point, const std::string& countFile = "") {
    std::vector<std::string> environment = EnvironmentWith("LD_PRELOAD", FAILING_ALLOCATOR);
    environment.push_back("SUND_FAIL_ALLOCATION=" + std::to_string(point));
    if (!countFile.empty()) environment.push_back("SUND_ALLOCATIONS_TO=" + countFile);
    return environment;
  }

  static std::string Judge(const VfhostRun& run, const ScratchDir& dir, const std::string& output,
                           const std::vector<uint8_t>& expected);

  static ScratchDir* files_;
};
ScratchDir* VfhostFailingAllocation::files_ = nullptr;

// Lines libx264 writes to standard error itself, past libav's log.
bool IsLibraryLine(const std::string& line) { return line.rfind("x264 [error]: ", 0) == 0; }

std::string VfhostFailingAllocation::Judge(const VfhostRun& run, const ScratchDir& dir,
                                           const std::string& output,
                                           const std::vector<uint8_t>& expected) {
  int own = 0;  // lines of vfhost's, not libx264's own
  std::istringstream in(run.err);
  for (std::string line; std::getline(in, line);) own += !line.empty() && !IsLibraryLine(line);
  if (run.status == 0) {
    if (own != 0) return "exit 0, but said: " + run.err;
    if (dir.Files() != std::vector<std::string>{"out" + std::string(GetParam().output)})
      return "exit 0 with the files " + ::testing::PrintToString(dir.Files());
    if (ReadBytes(output) != expected)
      return "exit 0 with an output unlike the one without failure";
    return "";
  }
  if (run.status != 1) return "exit status " + std::to_string(run.status) + ": " + run.err;
  if (own != 1 || LastLine(run.err).rfind("vfhost: ", 0) != 0)
    return "not one line of vfhost's: " + run.err;
  if (!dir.Files().empty()) return "left " + ::testing::PrintToString(dir.Files());
  return "";
}

TEST_P(VfhostFailingAllocation, EndsInOneLineOrAsIfNothingFailed) {
  const RenderCase& c = GetParam();
  ScratchDir reference;
  const std::string counts = reference / "allocations";
  const VfhostRun clean = RunVfhost(Args(reference / "out" + c.output), Environment(0, counts));
  ASSERT_EQ(clean.status, 0) << clean.err;
  const std::vector<uint8_t> expected = ReadBytes(reference / "out" + c.output);
  const std::vector<uint8_t> count = ReadBytes(counts);
  const int64_t allocations = std::stoll(std::string(count.begin(), count.end()));
  ASSERT_GT(allocations, c.points);

  // Points from the program's first allocation to its last, evenly apart.
  std::vector<int64_t> points;
  for (int i = 0; i < c.points; ++i) points.push_back(1 + i * (allocations - 1) / (c.points - 1));
  std::vector<Verdict> verdicts(points.size());
  std::atomic<size_t> next{0};
  // Each worker's renders on a pair of processors of its own, so that the
  // workers spread over the machine as the tests do.
  auto work = [&](unsigned worker) {
    HoldToProcessorPair(2 * size_t(worker));
    for (size_t i = next++; i < points.size(); i = next++) {
      ScratchDir dir;
      const std::string output = dir / "out" + c.output;
      const VfhostRun run = RunVfhost(Args(output), Environment(points[i]));
      verdicts[i] = {points[i], Judge(run, dir, output, expected)};
    }
  };
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
    workers.emplace_back(work, i);
  for (std::thread& worker : workers) worker.join();

  int failed = 0;
  for (const Verdict& verdict : verdicts)
    if (!verdict.fault.empty()) {
      ++failed;
      ADD_FAILURE() << "allocation " << verdict.point << " of " << allocations
                    << " failing: " << verdict.fault;
    }
  EXPECT_EQ(failed, 0) << "of " << points.size() << " points";
}

INSTANTIATE_TEST_SUITE_P(Renders, VfhostFailingAllocation,
                         ::testing::Values(RenderCase{"H264Clip", "clip.mp4", ".mp4", 150},
                                           RenderCase{"Picture", "picture.png", ".png", 60}),
                         [](const auto& c) { return std::string(c.param.name); });

}  // namespace
