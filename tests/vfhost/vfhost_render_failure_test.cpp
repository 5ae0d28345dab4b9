// A render that fails is an error: vfhost says so in one line naming the
// frame, ends with status 1 and writes nothing, for pictures, clips and
// sequences alike. Only keys whose first mode is not 0 let frames pass, and
// with a note. What a module shows stays with the session, and so the job,
// whose call showed it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/shared_fixtures.h"
#include "tests/support/vfhost_test_support.h"
#include "tools/module/plugin_module.h"

namespace {

// Stand-ins that hand everything on to SundBlue but fail every render: one
// silently, one showing "no frame rendered at position N" first.
const std::string kFailsSilently = FAILING_MODULE;
const std::string kFailsSayingWhy = FAILING_MODULE_SAYING_WHY;

constexpr int kFrames = 12;
constexpr int32_t kWidth = 32, kHeight = 24;

size_t LineCount(const std::string& text) {
  return size_t(std::count(text.begin(), text.end(), '\n'));
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class VfhostRenderFailure : public ::testing::Test {
 protected:
  // A lossless clip, its frames as a PNG sequence, and its first frame as
  // a picture: what vfhost decodes is exactly what the test decodes.
  void SetUp() override {
    MakeSharedOrFail(
        {"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
         "testsrc2=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) + ":rate=25",
         "-frames:v", std::to_string(kFrames), "-c:v", "ffv1", "-pix_fmt", "bgr0",
         dir_ / "in.mkv"});
    MakeSharedOrFail({"ffmpeg", "-v", "error", "-i", dir_ / "in.mkv", dir_ / "in_%03d.png"});
    MakeSharedOrFail(
        {"ffmpeg", "-v", "error", "-i", dir_ / "in.mkv", "-frames:v", "1", dir_ / "in.png"});
    inputs_ = dir_.Files();
  }

  ScratchDir dir_;
  std::vector<std::string> inputs_;
};

struct Case {
  const char* input;
  const char* output;
  const char* jobs;
  // The line after "the module failed to render ", the input's path
  // standing for @; empty where more jobs leave open which frame fails first.
  const char* line;
};

const Case kCases[] = {
    {"in.png", "out.png", "1", "@ (at position 0)"},
    {"in.png", "out.bmp", "1", "@ (at position 0)"},
    {"in.png", "out_%03d.png", "1", "@ (at position 0)"},
    {"in.mkv", "out.mkv", "1", "frame 0 of @"},
    {"in.mkv", "out_%03d.png", "1", "frame 0 of @"},
    {"in_%03d.png", "out_%03d.bmp", "1", "frame 0 of @"},
    {"in.mkv", "out.mkv", "3", ""},
    {"in_%03d.png", "out.mkv", "2", ""},
};

TEST_F(VfhostRenderFailure, IsAnErrorInOneLineThatLeavesNothingWritten) {
  const std::string lead = "vfhost: the module failed to render ";
  for (const Case& c : kCases) {
    const std::string what = std::string(c.input) + " -> " + c.output + " -j " + c.jobs;
    const std::string input = dir_ / c.input;
    const VfhostRun run = RunVfhost({"render", kFailsSilently, input, "-o", dir_ / c.output,
                                     "--jobs", c.jobs, "--params-log", dir_ / "params.txt"});
    EXPECT_EQ(run.status, 1) << what << "\n" << run.err;
    EXPECT_EQ(LineCount(run.err), 1u) << what << "\n" << run.err;
    std::string line = c.line;
    if (!line.empty()) {
      line.replace(line.find('@'), 1, input);
      EXPECT_EQ(run.err, lead + line + "\n") << what;
    } else {
      EXPECT_EQ(run.err.rfind(lead + "frame ", 0), 0u) << what << "\n" << run.err;
      EXPECT_TRUE(Contains(run.err, " of " + input + "\n")) << what << "\n" << run.err;
    }
    EXPECT_EQ(run.out, "") << what;
    EXPECT_EQ(dir_.Files(), inputs_) << what << ": output, log or temporaries left behind";
  }
}

// Keys that render nothing are known before the render: the same module
// then passes every frame unchanged, with the note, and succeeds.
TEST_F(VfhostRenderFailure, KeysOfAnotherModePassTheFramesWithANote) {
  const struct {
    const char* input;
    const char* output;
  } cases[] = {
      {"in.png", "out.png"},
      {"in.mkv", "out_%03d.png"},
      {"in_%03d.png", "out.mkv"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"render", kFailsSilently,  dir_ / c.input,
                                     "-o",     dir_ / c.output, "--key",
                                     "0:1:10", "--jobs",        "2"};
    if (Contains(c.output, ".mkv"))  // lossless, so that the frames compare exactly
      args.insert(args.end(), {"--vcodec", "ffv1", "--pix-fmt", "bgr0"});
    const VfhostRun run = RunVfhost(args);
    ASSERT_EQ(run.status, 0) << c.output << "\n" << run.err;
    EXPECT_TRUE(Contains(run.err,
                         "vfhost: note: the first key's mode is not 0, so the module "
                         "renders nothing and "))
        << run.err;
    const std::vector<Picture> in = DecodeWithFfmpeg(dir_ / c.input, kWidth, kHeight);
    const std::vector<Picture> out = DecodeWithFfmpeg(dir_ / c.output, kWidth, kHeight);
    ASSERT_EQ(out.size(), in.size()) << c.output;
    for (size_t i = 0; i < in.size(); ++i)
      EXPECT_TRUE(SamePixels(in[i], out[i])) << c.output << ", frame " << i;
  }
}

// With several jobs each failing with a text of its own at once, the line
// carries the text of the frame it names, not that of another job's frame.
TEST_F(VfhostRenderFailure, TheLineCarriesTheTextOfTheFrameItNames) {
  for (int run = 0; run < 5; ++run) {
    const VfhostRun failed = RunVfhost(
        {"render", kFailsSayingWhy, dir_ / "in.mkv", "-o", dir_ / "out.mkv", "--jobs", "4"});
    ASSERT_EQ(failed.status, 1) << failed.err;
    ASSERT_EQ(LineCount(failed.err), 1u) << failed.err;
    const std::string lead = "vfhost: the module failed to render frame ";
    ASSERT_EQ(failed.err.rfind(lead, 0), 0u) << failed.err;
    const std::string frame =
        failed.err.substr(lead.size(), failed.err.find(' ', lead.size()) - lead.size());
    EXPECT_EQ(failed.err, lead + frame + " of " + (dir_ / "in.mkv") +
                              ": no frame rendered at position " + frame + "\n");
    EXPECT_EQ(dir_.Files(), inputs_);
  }
}

// Sessions on threads of their own, as vfhost's render jobs are, all
// rendering at once: each collects exactly the texts its own calls showed.
TEST(VfhostSessionMessages, StayWithTheSessionWhoseCallShowedThem) {
  std::string error;
  auto module = PluginModule::Open(kFailsSayingWhy, &error);
  ASSERT_TRUE(module) << error;
  constexpr int kSessions = 4, kRendersEach = 3000;
  const Picture source = Picture::Blank(8, 4);
  std::vector<std::unique_ptr<HostSession>> sessions;
  for (int s = 0; s < kSessions; ++s) {
    sessions.push_back(std::make_unique<HostSession>(*module));
    ASSERT_TRUE(sessions.back()->SetKeys(
        {{0, std::nullopt}, {kSessions * kRendersEach, std::nullopt}}, &error))
        << error;
  }
  std::atomic<int> waiting{kSessions};
  std::vector<std::string> firstWrong(kSessions);
  std::vector<std::thread> threads;
  for (int s = 0; s < kSessions; ++s)
    threads.emplace_back([&, s] {
      const HostSession& session = *sessions[size_t(s)];
      RenderJob job(session, source.header());
      Picture out = source;
      job.Begin();
      for (--waiting; waiting > 0;) std::this_thread::yield();  // all start together
      for (int i = 0; i < kRendersEach && firstWrong[size_t(s)].empty(); ++i) {
        const int32_t position = s + kSessions * i;
        job.Render(position, source.bits.data(), out.bits.data());
        const std::vector<std::string> shown = session.TakeMessages();
        if (shown !=
            std::vector<std::string>{"no frame rendered at position " + std::to_string(position)})
          firstWrong[size_t(s)] = std::to_string(shown.size()) + " texts at position " +
                                  std::to_string(position) +
                                  (shown.empty() ? "" : ", the last: " + shown.back());
      }
    });
  for (std::thread& thread : threads) thread.join();
  for (int s = 0; s < kSessions; ++s) EXPECT_EQ(firstWrong[size_t(s)], "") << "session " << s;
}

// The library's picture render copies the source only where the keys say
// nothing renders; otherwise a failed render leaves no picture to mistake
// for a result.
TEST(VfhostSessionRender, PassesThePictureOnlyForKeysThatRenderNothing) {
  std::string error;
  auto module = PluginModule::Open(kFailsSilently, &error);
  ASSERT_TRUE(module) << error;
  Picture source = Picture::Blank(5, 3);
  std::fill(source.bits.begin(), source.bits.end(), uint8_t(0x5A));
  for (int32_t mode : {0, 1}) {
    HostSession session(*module);
    ASSERT_TRUE(session.SetKeys({{0, KeyParams{mode, 10}}, {9, KeyParams{0, 70}}}, &error))
        << error;
    EXPECT_EQ(session.RendersFrames(), mode == 0);
    Picture out;
    EXPECT_EQ(RenderPicture(session, source, 3, &out), VF_FAILED) << mode;
    EXPECT_EQ(out.bits == source.bits, mode != 0) << mode;
  }
}

}  // namespace
