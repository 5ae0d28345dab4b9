// Outputs under temporary names: names that fit the file system, and
// temporary files that signals do not leave behind.
#include "tools/common/atomic_file.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "tests/support/picture_files.h"
#include "tests/support/vfhost_test_support.h"
#include "tools/process/signals.h"

namespace {

std::string FileName(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// Every output name a file system takes gives a temporary name it takes,
// in the same folder, with the extension that picks the container.
TEST(TemporaryPath, FitsTheNameLimitAndKeepsFolderAndExtension) {
  const struct {
    size_t stemBytes;
    const char* extension;
    const char* keptExtension;
  } cases[] = {{1, ".png", ".png"},
               {200, ".mkv", ".mkv"},
               {230, ".png", ".png"},
               {251, ".png", ".png"},
               {254, "", ""},
               {100, ".tar.gz", ".gz"},
               {100, ".averyveryverylongextension", ""}};
  for (const auto& c : cases) {
    const std::string name = std::string(c.stemBytes, 'n') + c.extension;
    SCOPED_TRACE(name.size());
    const std::string temporary = TemporaryPathFor("some/folder/" + name);
    EXPECT_EQ(temporary.rfind("some/folder/.vfhost-", 0), 0u) << temporary;
    EXPECT_LE(FileName(temporary).size(), 255u) << temporary;
    const std::string kept = c.keptExtension;
    EXPECT_EQ(temporary.substr(temporary.size() - kept.size()), kept) << temporary;
    EXPECT_NE(TemporaryPathFor("some/folder/" + name), temporary);  // never reused
  }
}

TEST(TemporaryPath, LongestNameWritesAndLeavesOnlyTheOutput) {
  ScratchDir dir;
  const std::string name = std::string(251, 'x') + ".txt";
  ASSERT_EQ(name.size(), 255u);
  std::string error;
  ASSERT_TRUE(WriteFileAtomically(dir / name, {'o', 'k'}, &error)) << error;
  EXPECT_EQ(dir.Files(), std::vector<std::string>{name});
}

// A signal while an output is pending removes its temporary file, and the
// process still ends by that signal.
TEST(PendingOutputDeathTest, SignalsRemoveTheTemporaryFile) {
  // Forked, not re-run: the child writes into this test's folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signalNumber);
    ScratchDir dir;
    EXPECT_EXIT(
        {
          RemovePendingOutputsOnSignals();
          PendingOutput output(dir / "picture.png");
          WriteText(output.temporary(), "half a picture");
          if (!FileExists(output.temporary())) std::exit(3);
          std::raise(signalNumber);
          std::exit(4);  // not reached: the signal ends the process
        },
        ::testing::KilledBySignal(signalNumber), "");
    EXPECT_EQ(dir.Files(), std::vector<std::string>{});
  }
}

}  // namespace
