#include "tests/support/shared_fixtures.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

// Emptied before the tests of a CTest run start and removed after them.
fs::path FixtureRoot() { return VFHOST_SHARED_FIXTURES; }

// 64-bit FNV-1a: enough to tell a few hundred commands apart.
class Fingerprint {
 public:
  void Add(const std::string& text) {
    for (unsigned char ch : text) Mix(ch);
    Mix(0);  // keeps "ab", "c" apart from "a", "bc"
  }
  std::string Hex() const {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (int shift = 60; shift >= 0; shift -= 4) hex += kDigits[(hash_ >> shift) & 0xF];
    return hex;
  }

 private:
  void Mix(unsigned char byte) {
    hash_ ^= byte;
    hash_ *= 0x100000001B3u;
  }
  uint64_t hash_ = 0xCBF29CE484222325u;
};

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool IsInputFile(const std::string& arg) {
  std::error_code code;
  return !arg.empty() && arg[0] == '/' && fs::is_regular_file(arg, code);
}

// The command with its output reduced to its name (what the muxer and a
// sequence's numbering go by) and each input file to its name and content.
std::string CommandKey(const std::vector<std::string>& argv) {
  Fingerprint key;
  for (size_t i = 0; i + 1 < argv.size(); ++i) {
    if (IsInputFile(argv[i])) {
      key.Add("file " + fs::path(argv[i]).filename().string());
      key.Add(Contents(argv[i]));
    } else {
      key.Add(argv[i]);
    }
  }
  key.Add("output " + fs::path(argv.back()).filename().string());
  return key.Hex();
}

// Runs the command into a folder of its own, then gives the folder the
// command's key in one rename: a process that finds the key finds the
// whole output. Two processes making the same files at once both succeed;
// the later one's rename fails and its copy goes.
CapturedRun MakeEntry(const std::vector<std::string>& argv, const fs::path& entry) {
  std::error_code code;
  fs::create_directories(FixtureRoot(), code);
  std::string pattern = (FixtureRoot() / ".making-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    CapturedRun failed;
    failed.startError = "cannot make a folder in " + FixtureRoot().string();
    return failed;
  }
  const fs::path making = pattern;
  std::vector<std::string> into = argv;
  into.back() = (making / fs::path(argv.back()).filename()).string();
  const CapturedRun run = RunCaptured(into);
  if (run.started && run.status == 0) fs::rename(making, entry, code);
  if (!run.started || run.status != 0 || code) fs::remove_all(making, code);
  return run;
}

void CopyEntry(const fs::path& entry, const fs::path& folder) {
  for (const auto& file : fs::directory_iterator(entry))
    fs::copy_file(file.path(), folder / file.path().filename(),
                  fs::copy_options::overwrite_existing);
}

}  // namespace

CapturedRun MakeShared(const std::vector<std::string>& argv) {
  const fs::path entry = FixtureRoot() / CommandKey(argv);
  std::error_code code;
  if (!fs::is_directory(entry, code)) {
    const CapturedRun run = MakeEntry(argv, entry);
    if (!run.started || run.status != 0) return run;
  }
  CapturedRun made;
  made.started = true;
  made.status = 0;
  CopyEntry(entry, fs::path(argv.back()).parent_path());
  return made;
}

void MakeSharedOrFail(const std::vector<std::string>& argv) {
  const CapturedRun run = MakeShared(argv);
  EXPECT_TRUE(run.started) << run.startError;
  EXPECT_EQ(run.status, 0) << argv[0] << ": " << run.err;
}
