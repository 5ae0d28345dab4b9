// What a module shows stays with the session, and so the render job, whose
// call showed it.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/vfhost/test_support.h"
#include "tools/module/plugin_module.h"

namespace {

// A stand-in that hands everything on to SundBlue but fails every render,
// showing "no frame rendered at position N" first.
const std::string kFailsSayingWhy = FAILING_MODULE_SAYING_WHY;

// Sessions on threads of their own, as vfhost's render jobs are, all
// rendering at once: each collects exactly the texts its own calls showed.
TEST(HostSessionMessages, StayWithTheSessionWhoseCallShowedThem) {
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

}  // namespace
