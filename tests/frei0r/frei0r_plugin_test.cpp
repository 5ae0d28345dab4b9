// The frei0r plug-ins through their entry points, as any frei0r host calls
// them: what they say about themselves and what they do to RGBA8888 frames.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <frei0r.h>
}

#include "tests/frei0r/frei0r_cases.h"
#include "tools/module/plugin_module.h"

namespace {

// One plug-in file, loaded and initialised; deinitialised and unloaded when
// destroyed.
class Frei0rPlugin {
 public:
  static std::unique_ptr<Frei0rPlugin> Open(const std::string& path, std::string* error) {
    std::unique_ptr<Frei0rPlugin> plugin(new Frei0rPlugin);
    plugin->handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (plugin->handle_ == nullptr) {
      *error = dlerror();
      return nullptr;
    }
    // A conforming plug-in exports every function of the frei0r header.
    if (!plugin->Find("f0r_init", &plugin->init) || !plugin->Find("f0r_deinit", &plugin->deinit) ||
        !plugin->Find("f0r_get_plugin_info", &plugin->getPluginInfo) ||
        !plugin->Find("f0r_get_param_info", &plugin->getParamInfo) ||
        !plugin->Find("f0r_construct", &plugin->construct) ||
        !plugin->Find("f0r_destruct", &plugin->destruct) ||
        !plugin->Find("f0r_set_param_value", &plugin->setParamValue) ||
        !plugin->Find("f0r_get_param_value", &plugin->getParamValue) ||
        !plugin->Find("f0r_update", &plugin->update) ||
        !plugin->Find("f0r_update2", &plugin->update2)) {
      *error = path + " lacks " + plugin->missing_;
      return nullptr;
    }
    if (plugin->init() != 1) {
      *error = "f0r_init failed";
      return nullptr;
    }
    plugin->initialised_ = true;
    return plugin;
  }

  ~Frei0rPlugin() {
    if (initialised_) deinit();
    if (handle_ != nullptr) dlclose(handle_);
  }

  decltype(&f0r_init) init = nullptr;
  decltype(&f0r_deinit) deinit = nullptr;
  decltype(&f0r_get_plugin_info) getPluginInfo = nullptr;
  decltype(&f0r_get_param_info) getParamInfo = nullptr;
  decltype(&f0r_construct) construct = nullptr;
  decltype(&f0r_destruct) destruct = nullptr;
  decltype(&f0r_set_param_value) setParamValue = nullptr;
  decltype(&f0r_get_param_value) getParamValue = nullptr;
  decltype(&f0r_update) update = nullptr;
  decltype(&f0r_update2) update2 = nullptr;

 private:
  Frei0rPlugin() = default;

  template <typename Fn>
  bool Find(const char* name, Fn* out) {
    *out = reinterpret_cast<Fn>(dlsym(handle_, name));
    if (*out == nullptr) missing_ = name;
    return *out != nullptr;
  }

  void* handle_ = nullptr;
  bool initialised_ = false;
  std::string missing_;
};

// An RGBA8888 frame as frei0r hosts hand it over: rows width * 4 bytes apart,
// 16-byte aligned, followed by guard pixels that must survive every update.
struct Frame {
  static constexpr uint32_t kGuard = 0xA5C3E1F7u;
  static constexpr int kGuardPixels = 4;

  Frame(int w, int h) : width(w), height(h), pixels(size_t(w) * size_t(h) + kGuardPixels, 0) {
    std::fill(pixels.end() - kGuardPixels, pixels.end(), kGuard);
  }
  uint8_t* bytes(int index) { return reinterpret_cast<uint8_t*>(&pixels[size_t(index)]); }
  bool GuardIntact() const {
    return std::all_of(pixels.end() - kGuardPixels, pixels.end(),
                       [](uint32_t p) { return p == kGuard; });
  }

  int width;
  int height;
  std::vector<uint32_t> pixels;  // std::allocator aligns to 16 bytes
};

// The expected output of one pixel, worked out independently of the kernel.
std::vector<uint8_t> ExpectedPixel(const uint8_t* rgba, const Frei0rCase& c) {
  const int excess = rgba[c.primary] - std::max(rgba[c.otherA], rgba[c.otherB]);
  const auto v = uint8_t(std::max(excess, 0));
  return {v, v, v, rgba[3]};
}

class Frei0rPluginTest : public ::testing::TestWithParam<Frei0rCase> {
 protected:
  void SetUp() override {
    std::string error;
    plugin_ = Frei0rPlugin::Open(Frei0rPluginPath(GetParam()), &error);
    ASSERT_NE(plugin_, nullptr) << error;
  }

  // Runs one update (or update2) over `in` into `out` in a fresh instance.
  void Update(Frame& in, Frame& out, bool viaUpdate2 = false) {
    f0r_instance_t instance = plugin_->construct(unsigned(in.width), unsigned(in.height));
    ASSERT_NE(instance, nullptr);
    if (viaUpdate2) {
      plugin_->update2(instance, 0.5, in.pixels.data(), nullptr, nullptr, out.pixels.data());
    } else {
      plugin_->update(instance, 0.5, in.pixels.data(), out.pixels.data());
    }
    plugin_->destruct(instance);
  }

  std::unique_ptr<Frei0rPlugin> plugin_;
};

TEST_P(Frei0rPluginTest, DescribesItselfAsTheModulesParameterlessRgbaFilter) {
  f0r_plugin_info_t info;
  std::memset(&info, 0, sizeof info);
  plugin_->getPluginInfo(&info);

  std::string error;
  auto module = PluginModule::Open(ResolveModulePath(GetParam().module), &error);
  ASSERT_NE(module, nullptr) << error;
  const FilterInfo moduleInfo = module->Describe();

  ASSERT_NE(info.name, nullptr);
  ASSERT_NE(info.author, nullptr);
  ASSERT_NE(info.explanation, nullptr);
  EXPECT_STREQ(info.name, moduleInfo.name);
  EXPECT_STREQ(info.author, "Kestrovale");
  EXPECT_STRNE(info.explanation, "");
  EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
  EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
  EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
  EXPECT_EQ(info.num_params, 0);
}

// Pixels (R, G, B, A) with the grey value each plug-in must give them.
struct KnownPixel {
  uint8_t rgba[4];
  uint8_t blue, red, green;
};
const KnownPixel kKnownPixels[] = {
    {{150, 100, 200, 7}, 50, 0, 0},   // blue 200 over green 100 and red 150
    {{255, 0, 0, 255}, 0, 255, 0},    // pure red
    {{0, 255, 0, 128}, 0, 0, 255},    // pure green
    {{0, 0, 255, 0}, 255, 0, 0},      // pure blue, fully transparent
    {{90, 90, 90, 33}, 0, 0, 0},      // grey
    {{255, 255, 255, 200}, 0, 0, 0},  // white
    {{10, 200, 190, 64}, 0, 0, 10},   // green just above blue
    {{120, 30, 119, 1}, 0, 1, 0},     // red one above blue
};

uint8_t KnownValue(const KnownPixel& p, const char* plugin) {
  const std::string name = plugin;
  return name == "sundblue" ? p.blue : name == "sundred" ? p.red : p.green;
}

TEST_P(Frei0rPluginTest, WritesTheExcessIntoRgbAndCopiesAlpha) {
  constexpr int kCount = int(sizeof kKnownPixels / sizeof kKnownPixels[0]);
  Frame in(8, 8), out(8, 8);
  for (int i = 0; i < in.width * in.height; ++i)
    std::memcpy(in.bytes(i), kKnownPixels[i % kCount].rgba, 4);

  Update(in, out);

  for (int i = 0; i < in.width * in.height; ++i) {
    const KnownPixel& known = kKnownPixels[i % kCount];
    const uint8_t v = KnownValue(known, GetParam().plugin);
    const std::vector<uint8_t> expected = {v, v, v, known.rgba[3]};
    EXPECT_EQ(std::vector<uint8_t>(out.bytes(i), out.bytes(i) + 4), expected) << "pixel " << i;
  }
}

// Frames of every size ffmpeg may pass (frei0r asks for multiples of 8, but
// hosts do not all keep to it), through both update entry points and in place.
struct FrameCase {
  int width;
  int height;
  bool viaUpdate2;
  bool inPlace;
};

TEST_P(Frei0rPluginTest, ComputesEveryPixelOfAnyFrameAndNothingBeyond) {
  // Widths from 16 on run the vector rows, the odd ones with a tail block.
  const FrameCase kFrames[] = {
      {8, 8, false, false},  {13, 5, false, false}, {1, 1, false, false},
      {7, 3, true, false},   {16, 2, false, true},  {5, 9, true, true},
      {37, 3, false, false}, {64, 2, true, false},  {130, 3, false, true},
  };
  std::mt19937 random(7);
  for (const FrameCase& f : kFrames) {
    SCOPED_TRACE(testing::Message()
                 << f.width << "x" << f.height << (f.viaUpdate2 ? " update2" : " update")
                 << (f.inPlace ? " in place" : ""));
    Frame in(f.width, f.height);
    for (int i = 0; i < f.width * f.height; ++i) in.pixels[size_t(i)] = uint32_t(random());
    const Frame source = in;
    Frame separate(f.width, f.height);
    Frame& out = f.inPlace ? in : separate;

    Update(in, out, f.viaUpdate2);

    Frame expected = source;
    for (int i = 0; i < f.width * f.height; ++i) {
      const std::vector<uint8_t> pixel = ExpectedPixel(expected.bytes(i), GetParam());
      std::memcpy(expected.bytes(i), pixel.data(), 4);
    }
    EXPECT_EQ(out.pixels, expected.pixels);
    EXPECT_TRUE(out.GuardIntact());
  }
}

TEST_P(Frei0rPluginTest, RefusesAnEmptyFrame) {
  EXPECT_EQ(plugin_->construct(0, 8), nullptr);
  EXPECT_EQ(plugin_->construct(8, 0), nullptr);
}

INSTANTIATE_TEST_SUITE_P(AllPlugins, Frei0rPluginTest, ::testing::ValuesIn(kFrei0rCases),
                         [](const auto& test) { return std::string(test.param.plugin); });

}  // namespace
