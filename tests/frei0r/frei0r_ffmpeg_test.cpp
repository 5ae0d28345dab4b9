// The frei0r plug-ins inside the real ffmpeg: each frame ffmpeg filters
// through `frei0r=sundblue` (and red, green) must carry exactly the grey
// values the .vft module of the same colour renders from that frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/frei0r/frei0r_cases.h"
#include "tests/support/child_process.h"
#include "tools/module/plugin_module.h"
#include "tools/picture/picture.h"
#include "tools/session/host_session.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A clip's geometry. ffmpeg hands frei0r plug-ins its frames without their
// row padding, so a width that is no multiple of 16 (no whole 64-byte rows)
// takes the route docs/hosts.md gives: padded to one, cropped back after.
struct ClipCase {
  int width;
  int height;
  int frames;
};
const ClipCase kClips[] = {{320, 240, 8}, {160, 90, 5}, {854, 480, 3}};

// ffmpeg's filter chain that runs `plugin` on frames of `clip`'s size.
std::string Frei0rChain(const ClipCase& clip, const char* plugin) {
  const std::string frei0r = std::string("frei0r=filter_name=") + plugin;
  if (clip.width % 16 == 0) return frei0r;
  return "pad=ceil(iw/16)*16:ih," + frei0r + ",crop=" + std::to_string(clip.width) + ":ih:0:0";
}

struct EndToEndCase {
  Frei0rCase plugin;
  ClipCase clip;
};

void PrintTo(const EndToEndCase& c, std::ostream* out) {
  *out << c.plugin.plugin << " on " << c.clip.frames << " frames of " << c.clip.width << "x"
       << c.clip.height;
}

std::vector<EndToEndCase> AllEndToEndCases() {
  std::vector<EndToEndCase> cases;
  for (const Frei0rCase& plugin : kFrei0rCases)
    for (const ClipCase& clip : kClips) cases.push_back({plugin, clip});
  return cases;
}

// testsrc2 drawn straight in B, G, R, so the frames ffmpeg dumps and the
// frames it converts to RGBA for the plug-in are the same pixels.
std::string TestSource(const ClipCase& clip) {
  return "testsrc2=size=" + std::to_string(clip.width) + "x" + std::to_string(clip.height) +
         ":rate=25,format=bgr24";
}

std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The environment ffmpeg runs in: ours, with FREI0R_PATH naming only the
// built plug-ins. Plug-ins built with AddressSanitizer need its runtime
// loaded first, which ffmpeg itself does not do.
std::vector<std::string> FfmpegEnvironment() {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (text.rfind("FREI0R_PATH=", 0) == 0 || text.rfind("LD_PRELOAD=", 0) == 0) continue;
    env.push_back(text);
  }
  env.push_back("FREI0R_PATH=" + Frei0rPluginDir());
  const std::string preload = SUND_FFMPEG_PRELOAD;
  if (!preload.empty()) env.push_back("LD_PRELOAD=" + preload);
  return env;
}

// Runs ffmpeg with `args`; empty when it exits with 0, else why not, with
// what it said.
std::string RunFfmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {SUND_FFMPEG, "-hide_banner", "-nostdin", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  const CapturedRun run = RunCaptured(argv, FfmpegEnvironment());
  if (!run.started) return run.startError;
  if (run.status == 0) return "";
  return "ffmpeg ended with status " + std::to_string(run.status) + ":\n" + run.err + run.out;
}

// Frames of a rawvideo bgr24 stream: top row first, rows width * 3 bytes.
struct RawClip {
  int width;
  int height;
  std::vector<uint8_t> bytes;

  size_t frameBytes() const { return size_t(width) * size_t(height) * 3; }
  size_t frames() const { return bytes.size() / frameBytes(); }
  const uint8_t* row(size_t frame, int y) const {
    return bytes.data() + frame * frameBytes() + size_t(y) * size_t(width) * 3;
  }
  uint8_t* row(size_t frame, int y) {
    return const_cast<uint8_t*>(std::as_const(*this).row(frame, y));
  }
};

// Every frame of `source` rendered by the .vft module `moduleName`, with the
// module's default key; an error text instead when the module fails.
std::optional<RawClip> RenderThroughModule(const char* moduleName, const RawClip& source,
                                           std::string* error) {
  auto module = PluginModule::Open(ResolveModulePath(moduleName), error);
  if (!module) return std::nullopt;
  HostSession session(*module);
  if (!session.SetKeys({{0, std::nullopt}}, error)) return std::nullopt;

  RawClip rendered = source;
  const size_t rowBytes = size_t(source.width) * 3;
  for (size_t frame = 0; frame < source.frames(); ++frame) {
    Picture picture = Picture::Blank(source.width, source.height, 24);
    for (int y = 0; y < source.height; ++y)
      std::memcpy(picture.pixel(0, y), source.row(frame, y), rowBytes);
    Picture out;
    const int32_t result = RenderPicture(session, picture, 0, &out);
    if (result != VF_OK) {
      *error = "the module's render returned " + std::to_string(result);
      return std::nullopt;
    }
    for (int y = 0; y < source.height; ++y)
      std::memcpy(rendered.row(frame, y), out.pixel(0, y), rowBytes);
  }
  return rendered;
}

// Where two clips first differ, and in how many bytes; empty when equal.
std::string DescribeDifference(const RawClip& expected, const RawClip& actual) {
  size_t differing = 0;
  std::ostringstream first;
  for (size_t i = 0; i < expected.bytes.size(); ++i) {
    if (expected.bytes[i] == actual.bytes[i]) continue;
    if (differing++ == 0) {
      const size_t pixel = i / 3;
      const size_t perFrame = size_t(expected.width) * size_t(expected.height);
      first << "first at frame " << pixel / perFrame << ", x " << pixel % perFrame % expected.width
            << ", y " << pixel % perFrame / expected.width << ", byte " << i % 3 << ": module "
            << int(expected.bytes[i]) << ", ffmpeg " << int(actual.bytes[i]);
    }
  }
  if (differing == 0) return "";
  return std::to_string(differing) + " bytes differ; " + first.str();
}

class Frei0rInFfmpegTest : public ::testing::TestWithParam<EndToEndCase> {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "sund-frei0r-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    dir_ = pattern;
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // ffmpeg's rawvideo bgr24 output of the test source, filtered by `filter`
  // (none: the source frames themselves).
  RawClip Ffmpeg(const std::string& filter, const std::string& name) {
    const ClipCase& clip = GetParam().clip;
    const fs::path out = dir_ / (name + ".bgr24");
    std::vector<std::string> args = {"-f", "lavfi", "-i", TestSource(clip)};
    if (!filter.empty()) args.insert(args.end(), {"-vf", filter});
    args.insert(args.end(), {"-frames:v", std::to_string(clip.frames), "-f", "rawvideo", "-pix_fmt",
                             "bgr24", out.string()});
    EXPECT_EQ(RunFfmpeg(args), "") << "ffmpeg -vf " << filter;
    return RawClip{clip.width, clip.height, ReadBytes(out)};
  }

  fs::path dir_;
};

TEST_P(Frei0rInFfmpegTest, GivesTheModulesGreyValuesFrameForFrame) {
  const EndToEndCase& c = GetParam();
  const RawClip source = Ffmpeg("", "source");
  const RawClip filtered = Ffmpeg(Frei0rChain(c.clip, c.plugin.plugin), "frei0r");
  ASSERT_FALSE(HasFailure());
  ASSERT_EQ(source.bytes.size(), source.frameBytes() * size_t(c.clip.frames));
  ASSERT_EQ(filtered.bytes.size(), source.bytes.size());

  std::string error;
  const std::optional<RawClip> rendered = RenderThroughModule(c.plugin.module, source, &error);
  ASSERT_TRUE(rendered.has_value()) << error;
  // The test source has colours of every kind, so the matte is not blank;
  // a plug-in that wrote nothing (all zero) cannot pass by matching it.
  ASSERT_NE(std::count(rendered->bytes.begin(), rendered->bytes.end(), 0),
            std::ptrdiff_t(rendered->bytes.size()));

  EXPECT_EQ(DescribeDifference(*rendered, filtered), "");
}

INSTANTIATE_TEST_SUITE_P(AllPlugins, Frei0rInFfmpegTest, ::testing::ValuesIn(AllEndToEndCases()),
                         [](const auto& test) {
                           return std::string(test.param.plugin.plugin) + "_" +
                                  std::to_string(test.param.clip.width) + "x" +
                                  std::to_string(test.param.clip.height);
                         });

}  // namespace
