// The OBS Studio filters inside libobs itself, headless: libobs started with
// its OpenGL module on an X display (Xvfb and Mesa's software rendering under
// ctest), OBS's own colour and picture sources put through each filter,
// rendered offscreen and read back; every pixel must be the kernel's result
// on the same input.
//
// By default the test loads the module from the build (SUND_OBS_MODULE) with
// its data from the source tree; `--installed` has libobs find it where OBS
// Studio looks for modules, as it does with the Debian package installed.
// Where no X display or no OpenGL can be had, every test says so and skips.
#include <graphics/vec4.h>
#include <gtest/gtest.h>
#include <obs-module.h>
#include <obs-nix-platform.h>
#include <obs.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "frame/excess_kernel.h"
#include "tests/obs/x_display.h"
#include "tests/support/picture_files.h"
#include "tools/media/image_io.h"
#include "tools/picture/picture.h"

namespace {

namespace fs = std::filesystem;

struct FilterCase {
  const char* id;
  const char* name;
  ChannelTriple channels;  // RGBA indices, written out here rather than taken from the module
};

const FilterCase kFilters[] = {
    {"sundermark_blue", "Sundermark Blue", {kRgbaBlue, kRgbaRed, kRgbaGreen}},
    {"sundermark_red", "Sundermark Red", {kRgbaRed, kRgbaGreen, kRgbaBlue}},
    {"sundermark_green", "Sundermark Green", {kRgbaGreen, kRgbaRed, kRgbaBlue}},
};

void PrintTo(const FilterCase& c, std::ostream* out) { *out << c.id; }

// Where the test takes the module from; set by main.
bool gInstalled = false;

// --- libobs, started once for the whole run ---

// libobs's warnings and errors (an effect that does not compile, a module
// that does not load) go to standard error; its chatter does not.
void LogToStderr(int level, const char* format, va_list args, void*) {
  if (level > LOG_WARNING) return;
  std::fprintf(stderr, "libobs: ");
  std::vfprintf(stderr, format, args);
  std::fprintf(stderr, "\n");
}

struct FoundModule {
  std::string bin;
  std::string data;
};

// The modules libobs finds in its search paths, by name.
std::map<std::string, FoundModule> FindModules() {
  std::map<std::string, FoundModule> found;
  obs_find_modules2(
      [](void* param, const obs_module_info2* info) {
        (*static_cast<std::map<std::string, FoundModule>*>(param))[info->name] = {
            info->bin_path, info->data_path ? info->data_path : ""};
      },
      &found);
  return found;
}

bool LoadModule(const FoundModule& module, std::string* error) {
  obs_module_t* handle = nullptr;
  const int opened = obs_open_module(&handle, module.bin.c_str(), module.data.c_str());
  if (opened != MODULE_SUCCESS) {
    *error = "obs_open_module(" + module.bin + ") returned " + std::to_string(opened);
    return false;
  }
  if (!obs_init_module(handle)) {
    *error = module.bin + ": obs_init_module failed";
    return false;
  }
  return true;
}

class ObsHeadless : public ::testing::Environment {
 public:
  void SetUp() override {
    base_set_log_handler(LogToStderr, nullptr);
    display_ = OpenXDisplay();
    if (!display_) {
      const char* name = std::getenv("DISPLAY");
      skipReason_ = std::string("no X display to start OpenGL on (DISPLAY=") +
                    (name ? name : "unset") + "); run it through tests/run_on_virtual_display.sh";
      return;
    }
    obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
    obs_set_nix_platform_display(display_);
    if (!obs_startup("en-US", nullptr, nullptr)) {
      error_ = "obs_startup failed";
      return;
    }
    started_ = true;
    const int video = ResetVideo();
    if (video != OBS_VIDEO_SUCCESS) {
      skipReason_ =
          "libobs could not start OpenGL (obs_reset_video returned " + std::to_string(video) + ")";
      return;
    }
    LoadModules();
  }

  void TearDown() override {
    if (started_) obs_shutdown();
    if (display_) CloseXDisplay(display_);
  }

  // Why the tests cannot run here (skip), or what went wrong starting libobs
  // (fail); both empty when libobs runs with the modules loaded.
  const std::string& skipReason() const { return skipReason_; }
  const std::string& error() const { return error_; }
  const std::string& sundermarkPath() const { return sundermark_.bin; }
  const std::string& sundermarkData() const { return sundermark_.data; }

 private:
  // Video at a small size: the tests render their sources themselves.
  static int ResetVideo() {
    obs_video_info video = {};
    video.graphics_module = "libobs-opengl";
    video.fps_num = 30;
    video.fps_den = 1;
    video.base_width = video.output_width = 64;
    video.base_height = video.output_height = 64;
    video.output_format = VIDEO_FORMAT_RGBA;
    video.colorspace = VIDEO_CS_SRGB;
    video.range = VIDEO_RANGE_FULL;
    video.scale_type = OBS_SCALE_BICUBIC;
    video.gpu_conversion = true;
    return obs_reset_video(&video);
  }

  // Only the modules the tests need: OBS's image-source (the colour and the
  // picture source) and ours. The frontend's modules need its window.
  void LoadModules() {
    const std::map<std::string, FoundModule> found = FindModules();
    const auto images = found.find("image-source");
    if (images == found.end()) {
      error_ = "libobs finds no image-source module (Debian package obs-studio)";
      return;
    }
    if (gInstalled) {
      const auto ours = found.find("sundermark");
      if (ours == found.end()) {
        error_ = "libobs finds no sundermark module where OBS Studio looks for modules";
        return;
      }
      sundermark_ = ours->second;
    } else {
      sundermark_ = {SUND_OBS_MODULE, SUND_OBS_DATA};
    }
    if (!LoadModule(images->second, &error_)) return;
    if (LoadModule(sundermark_, &error_)) {
      std::printf("sundermark module: %s (data: %s)\n", sundermark_.bin.c_str(),
                  sundermark_.data.c_str());
    }
  }

  void* display_ = nullptr;
  bool started_ = false;
  std::string skipReason_;
  std::string error_;
  FoundModule sundermark_;
};

ObsHeadless* gObs = nullptr;

// Skips the test where libobs cannot run, fails it where it failed to start.
#define REQUIRE_OBS()                                                    \
  do {                                                                   \
    if (!gObs->skipReason().empty()) GTEST_SKIP() << gObs->skipReason(); \
    ASSERT_EQ(gObs->error(), "");                                        \
  } while (0)

// --- pixels ---

// RGBA pixels, top row first, rows width * 4 bytes apart.
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> bytes;
};

RgbaImage RgbaOf(const Picture& picture) {
  RgbaImage image{uint32_t(picture.width), uint32_t(picture.height),
                  std::vector<uint8_t>(size_t(picture.width) * size_t(picture.height) * 4)};
  uint8_t* rgba = image.bytes.data();
  for (int32_t y = 0; y < picture.height; ++y) {
    const uint8_t* bgr = picture.row(y);
    for (int32_t x = 0; x < picture.width; ++x, bgr += 3, rgba += 4) {
      rgba[0] = bgr[2];
      rgba[1] = bgr[1];
      rgba[2] = bgr[0];
      rgba[3] = 255;
    }
  }
  return image;
}

// The kernel's result on `source`: the plain reference rows.
RgbaImage KernelResult(const RgbaImage& source, const ChannelTriple& channels) {
  RgbaImage result = source;
  const size_t rowBytes = size_t(source.width) * 4;
  for (uint32_t y = 0; y < source.height; ++y) {
    ExcessRow32_C(source.bytes.data() + y * rowBytes, result.bytes.data() + y * rowBytes,
                  int(source.width), channels);
  }
  return result;
}

// Where two images first differ and in how many pixels; empty when equal.
std::string DescribeDifference(const RgbaImage& expected, const RgbaImage& actual) {
  if (expected.width != actual.width || expected.height != actual.height) {
    return "expected " + std::to_string(expected.width) + " x " + std::to_string(expected.height) +
           ", got " + std::to_string(actual.width) + " x " + std::to_string(actual.height);
  }
  if (expected.bytes == actual.bytes) return "";
  size_t differing = 0;
  std::ostringstream first;
  for (size_t i = 0; i < expected.bytes.size(); i += 4) {
    if (std::memcmp(&expected.bytes[i], &actual.bytes[i], 4) == 0) continue;
    if (differing++ == 0) {
      const size_t pixel = i / 4;
      first << "first at x " << pixel % expected.width << ", y " << pixel / expected.width
            << ": expected RGBA";
      for (int c = 0; c < 4; ++c) first << " " << int(expected.bytes[i + size_t(c)]);
      first << ", got";
      for (int c = 0; c < 4; ++c) first << " " << int(actual.bytes[i + size_t(c)]);
    }
  }
  return std::to_string(differing) + " pixels differ; " + first.str();
}

// --- rendering in libobs ---

// Renders what `draw` draws into a width x height RGBA texture, 1:1 and
// without blending, and reads it back; an empty image when that fails.
template <typename Draw>
RgbaImage RenderOffscreen(uint32_t width, uint32_t height, Draw draw) {
  RgbaImage image;
  obs_enter_graphics();
  gs_texrender_t* target = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
  gs_stagesurf_t* stage = gs_stagesurface_create(width, height, GS_RGBA);
  if (target && stage && gs_texrender_begin(target, width, height)) {
    vec4 clear;
    vec4_zero(&clear);
    gs_clear(GS_CLEAR_COLOR, &clear, 0.0f, 0);
    gs_ortho(0.0f, float(width), 0.0f, float(height), -100.0f, 100.0f);
    gs_blend_state_push();
    gs_enable_blending(false);
    draw();
    gs_blend_state_pop();
    gs_texrender_end(target);
    gs_stage_texture(stage, gs_texrender_get_texture(target));
    uint8_t* data = nullptr;
    uint32_t lineSize = 0;
    if (gs_stagesurface_map(stage, &data, &lineSize)) {
      image = {width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
      for (uint32_t y = 0; y < height; ++y)
        std::memcpy(&image.bytes[size_t(y) * width * 4], data + size_t(y) * lineSize, width * 4);
      gs_stagesurface_unmap(stage);
    }
  }
  if (stage) gs_stagesurface_destroy(stage);
  if (target) gs_texrender_destroy(target);
  obs_leave_graphics();
  return image;
}

// A source drawn at its own size, with its filters.
RgbaImage RenderSource(obs_source_t* source) {
  return RenderOffscreen(obs_source_get_width(source), obs_source_get_height(source),
                         [source] { obs_source_video_render(source); });
}

// Owns a source, a filter or settings for the length of a test.
struct SourceDeleter {
  void operator()(obs_source_t* source) const { obs_source_release(source); }
};
using SourcePtr = std::unique_ptr<obs_source_t, SourceDeleter>;
struct DataDeleter {
  void operator()(obs_data_t* data) const { obs_data_release(data); }
};
using DataPtr = std::unique_ptr<obs_data_t, DataDeleter>;

// OBS's colour source: width x height of one colour, given as R, G, B.
SourcePtr ColourSource(const uint8_t rgb[3], uint32_t width, uint32_t height) {
  DataPtr settings(obs_data_create());
  const long long abgr = 0xFF000000LL | (rgb[2] << 16) | (rgb[1] << 8) | rgb[0];
  obs_data_set_int(settings.get(), "color", abgr);
  obs_data_set_int(settings.get(), "width", width);
  obs_data_set_int(settings.get(), "height", height);
  return SourcePtr(obs_source_create("color_source_v3", "colour", settings.get(), nullptr));
}

// OBS's picture source showing the file `path`.
SourcePtr PictureSource(const fs::path& path) {
  DataPtr settings(obs_data_create());
  obs_data_set_string(settings.get(), "file", path.c_str());
  return SourcePtr(obs_source_create("image_source", "picture", settings.get(), nullptr));
}

// A new filter of type `filterId` added to `source`, which holds it from then on.
void AddFilter(obs_source_t* source, const char* filterId) {
  SourcePtr filter(obs_source_create(filterId, filterId, nullptr, nullptr));
  ASSERT_NE(filter, nullptr);
  obs_source_filter_add(source, filter.get());
}

// --- the module as libobs sees it ---

TEST(ObsModuleTest, RegistersTheThreeFiltersByIdAndName) {
  REQUIRE_OBS();
  std::map<std::string, std::string> registered;
  const char* id = nullptr;
  for (size_t i = 0; obs_enum_filter_types(i, &id); ++i)
    registered[id] = obs_source_get_display_name(id) ? obs_source_get_display_name(id) : "";
  for (const FilterCase& filter : kFilters) {
    ASSERT_EQ(registered.count(filter.id), 1u) << filter.id << " is not registered";
    EXPECT_EQ(registered[filter.id], filter.name);
    EXPECT_EQ(obs_get_source_output_flags(filter.id) & OBS_SOURCE_VIDEO, OBS_SOURCE_VIDEO);
  }
  if (gInstalled) {
    EXPECT_NE(gObs->sundermarkPath(), SUND_OBS_MODULE) << "libobs found the build's module";
  }
}

// The module's own name and description come from its locale as well: a
// locale file left out of the data folder shows its keys instead.
TEST(ObsModuleTest, NamesItselfFromItsLocale) {
  REQUIRE_OBS();
  obs_module_t* module = obs_get_module("sundermark");
  ASSERT_NE(module, nullptr);
  const char* name = obs_get_module_name(module);
  const char* description = obs_get_module_description(module);
  EXPECT_STREQ(name, "Sundermark");
  ASSERT_NE(description, nullptr);
  EXPECT_NE(std::string(description).find("how far one colour channel rises above"),
            std::string::npos)
      << description;
}

// --- the filters on OBS's colour source ---

struct ColourCase {
  const char* name;
  uint8_t rgb[3];
};

// Primaries and their mixes, greys, skin tones, the keying screens, and
// near ties, where an off-by-one in reading or rounding shows.
const ColourCase kColours[] = {
    {"red", {255, 0, 0}},
    {"green", {0, 255, 0}},
    {"blue", {0, 0, 255}},
    {"yellow", {255, 255, 0}},
    {"cyan", {0, 255, 255}},
    {"magenta", {255, 0, 255}},
    {"black", {0, 0, 0}},
    {"grey", {128, 128, 128}},
    {"white", {255, 255, 255}},
    {"light_skin", {255, 219, 172}},
    {"medium_skin", {198, 134, 66}},
    {"dark_skin", {141, 85, 36}},
    {"blue_screen", {0, 71, 187}},
    {"green_screen", {0, 177, 64}},
    {"blue_one_above", {100, 120, 121}},
    {"red_one_above", {201, 200, 17}},
    {"green_one_above", {9, 10, 9}},
    {"dark_blue", {1, 2, 3}},
};

struct ColourFilterCase {
  FilterCase filter;
  ColourCase colour;
};

void PrintTo(const ColourFilterCase& c, std::ostream* out) {
  *out << c.filter.id << " on " << c.colour.name;
}

std::vector<ColourFilterCase> AllColourCases() {
  std::vector<ColourFilterCase> cases;
  for (const FilterCase& filter : kFilters)
    for (const ColourCase& colour : kColours) cases.push_back({filter, colour});
  return cases;
}

class ObsColourSourceTest : public ::testing::TestWithParam<ColourFilterCase> {};

TEST_P(ObsColourSourceTest, EveryPixelIsTheKernelsValue) {
  REQUIRE_OBS();
  const ColourFilterCase& c = GetParam();
  constexpr uint32_t kWidth = 37, kHeight = 11;  // no power of two, an odd width
  SourcePtr source = ColourSource(c.colour.rgb, kWidth, kHeight);
  ASSERT_NE(source, nullptr);
  const RgbaImage unfiltered = RenderSource(source.get());
  ASSERT_NO_FATAL_FAILURE(AddFilter(source.get(), c.filter.id));
  const RgbaImage filtered = RenderSource(source.get());

  Picture input = Picture::Blank(kWidth, kHeight);
  const uint8_t bgr[3] = {c.colour.rgb[2], c.colour.rgb[1], c.colour.rgb[0]};
  FillRect(&input, 0, 0, kWidth, kHeight, bgr);
  const RgbaImage expectedInput = RgbaOf(input);
  ASSERT_EQ(DescribeDifference(expectedInput, unfiltered), "") << "the source itself";
  EXPECT_EQ(DescribeDifference(KernelResult(expectedInput, c.filter.channels), filtered), "");
}

INSTANTIATE_TEST_SUITE_P(AllFilters, ObsColourSourceTest, ::testing::ValuesIn(AllColourCases()),
                         [](const auto& test) {
                           return std::string(test.param.filter.id) + "_" + test.param.colour.name;
                         });

// --- the filters on OBS's picture source ---

// Every one of the 2^24 colours once: red runs along x, green along y, and
// blue steps through the 16 x 16 tiles of 256 x 256 pixels.
Picture EveryColour() {
  Picture picture = Picture::Blank(4096, 4096);
  for (int32_t y = 0; y < 4096; ++y) {
    for (int32_t x = 0; x < 4096; ++x) {
      uint8_t* bgr = picture.pixel(x, y);
      bgr[0] = uint8_t(y / 256 * 16 + x / 256);
      bgr[1] = uint8_t(y % 256);
      bgr[2] = uint8_t(x % 256);
    }
  }
  return picture;
}

struct PictureCase {
  const char* name;
  const char* file;  // the file OBS reads; its extension names the format
  Picture (*make)();
  bool lossless;  // whether OBS must show the picture's own pixels
};

void PrintTo(const PictureCase& c, std::ostream* out) { *out << c.file; }

Picture TestPicture() { return MakeTestPicture(854, 481); }

const PictureCase kPictures[] = {
    // Hues, a grey ramp, figures before a green and a blue screen, skin
    // tones and primaries, at a size that is no multiple of 4 or 16.
    {"test_picture", "test_picture.png", TestPicture, true},
    // The same as a JPEG: block edges, ringing and noise in every pixel, as
    // in a camera's picture. The filters get what OBS decodes from it.
    {"photo", "photo.jpg", TestPicture, false},
    {"every_colour", "every_colour.bmp", EveryColour, true},
};

// A folder for the picture files of one test.
class ObsPictureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_OBS();
    std::string pattern = (fs::temp_directory_path() / "sund-obs-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    dir_ = pattern;
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // OBS's picture source showing `picture`, written as `name`.
  SourcePtr ShowPicture(const Picture& picture, const char* name) {
    const fs::path file = dir_ / name;
    std::string error;
    EXPECT_TRUE(WritePicture(picture, file.string(), &error)) << error;
    SourcePtr source = PictureSource(file);
    EXPECT_NE(source, nullptr);
    if (source) {
      EXPECT_EQ(obs_source_get_width(source.get()), uint32_t(picture.width))
          << "the picture did not load";
    }
    return source;
  }

  fs::path dir_;
};

class ObsPictureSourceTest : public ObsPictureTest,
                             public ::testing::WithParamInterface<PictureCase> {};

// One picture source, each filter in turn: its render must be the kernel's
// result on the pixels the source shows without it.
TEST_P(ObsPictureSourceTest, EachFilterGivesTheKernelsValues) {
  const PictureCase& c = GetParam();
  const Picture picture = c.make();
  SourcePtr source = ShowPicture(picture, c.file);
  ASSERT_FALSE(HasFailure());
  const RgbaImage shown = RenderSource(source.get());
  if (c.lossless) {
    ASSERT_EQ(DescribeDifference(RgbaOf(picture), shown), "") << "the source itself";
  }

  for (const FilterCase& filter : kFilters) {
    SCOPED_TRACE(filter.id);
    SourcePtr added(obs_source_create(filter.id, filter.id, nullptr, nullptr));
    ASSERT_NE(added, nullptr);
    obs_source_filter_add(source.get(), added.get());
    EXPECT_EQ(DescribeDifference(KernelResult(shown, filter.channels), RenderSource(source.get())),
              "");
    obs_source_filter_remove(source.get(), added.get());
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, ObsPictureSourceTest, ::testing::ValuesIn(kPictures),
                         [](const auto& test) { return std::string(test.param.name); });

// Draws `draw` scaled by `scale` into a texture of the scaled size.
template <typename Draw>
RgbaImage RenderScaled(uint32_t width, uint32_t height, float scale, Draw draw) {
  const auto scaled = [scale](uint32_t size) { return uint32_t(float(size) * scale); };
  return RenderOffscreen(scaled(width), scaled(height), [&] {
    gs_matrix_push();
    gs_matrix_scale3f(scale, scale, 1.0f);
    draw();
    gs_matrix_pop();
  });
}

// A filtered source drawn larger in a scene is its matte scaled as OBS scales
// any source: the same as drawing the kernel's result with OBS's own effect.
TEST_F(ObsPictureTest, ScaledLikeAnySource) {
  const Picture picture = MakeTestPicture(98, 62);
  SourcePtr source = ShowPicture(picture, "small.png");
  ASSERT_FALSE(HasFailure());
  const RgbaImage expected = KernelResult(RgbaOf(picture), kFilters[0].channels);
  ASSERT_NO_FATAL_FAILURE(AddFilter(source.get(), kFilters[0].id));
  constexpr float kScale = 2.5f;

  const RgbaImage filtered = RenderScaled(expected.width, expected.height, kScale,
                                          [&] { obs_source_video_render(source.get()); });
  obs_enter_graphics();
  const uint8_t* levels[] = {expected.bytes.data()};
  gs_texture_t* texture = gs_texture_create(expected.width, expected.height, GS_RGBA, 1, levels, 0);
  obs_leave_graphics();
  ASSERT_NE(texture, nullptr);
  const RgbaImage drawn = RenderScaled(expected.width, expected.height, kScale, [&] {
    gs_effect_t* effect = obs_get_base_effect(OBS_EFFECT_DEFAULT);
    gs_effect_set_texture(gs_effect_get_param_by_name(effect, "image"), texture);
    while (gs_effect_loop(effect, "Draw"))
      gs_draw_sprite(texture, 0, expected.width, expected.height);
  });
  obs_enter_graphics();
  gs_texture_destroy(texture);
  obs_leave_graphics();

  ASSERT_EQ(drawn.width, 245u);
  EXPECT_EQ(DescribeDifference(drawn, filtered), "");
}

// --- the effect itself: alpha ---

// A texture whose alpha runs through every value under every colour mix:
// the effect measures the stored colour whatever the alpha and keeps alpha.
RgbaImage TranslucentPattern() {
  RgbaImage image{256, 256, {}};
  for (uint32_t y = 0; y < 256; ++y) {
    for (uint32_t x = 0; x < 256; ++x) {
      image.bytes.insert(image.bytes.end(),
                         {uint8_t(x), uint8_t(y), uint8_t(x * 7 + y * 13), uint8_t(x * 3 + y)});
    }
  }
  return image;
}

class ObsEffectTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(ObsEffectTest, KeepsAlphaAndMeasuresStoredColourUnderAnyAlpha) {
  REQUIRE_OBS();
  const FilterCase& filter = GetParam();
  const RgbaImage input = TranslucentPattern();
  const std::string path = gObs->sundermarkData() + "/sundermark.effect";

  obs_enter_graphics();
  char* errors = nullptr;
  gs_effect_t* effect = gs_effect_create_from_file(path.c_str(), &errors);
  const uint8_t* levels[] = {input.bytes.data()};
  gs_texture_t* texture = gs_texture_create(input.width, input.height, GS_RGBA, 1, levels, 0);
  obs_leave_graphics();
  ASSERT_NE(effect, nullptr) << path << ": " << (errors ? errors : "");
  bfree(errors);
  ASSERT_NE(texture, nullptr);

  const RgbaImage output = RenderOffscreen(input.width, input.height, [&] {
    const int picks[] = {filter.channels.primary, filter.channels.otherA, filter.channels.otherB};
    const char* names[] = {"primary_mask", "other_a_mask", "other_b_mask"};
    for (int i = 0; i < 3; ++i) {
      vec4 mask;
      vec4_zero(&mask);
      mask.ptr[picks[i]] = 1.0f;
      gs_effect_set_vec4(gs_effect_get_param_by_name(effect, names[i]), &mask);
    }
    gs_effect_set_texture(gs_effect_get_param_by_name(effect, "image"), texture);
    while (gs_effect_loop(effect, "Draw")) gs_draw_sprite(texture, 0, input.width, input.height);
  });
  obs_enter_graphics();
  gs_texture_destroy(texture);
  obs_leave_graphics();

  EXPECT_EQ(DescribeDifference(KernelResult(input, filter.channels), output), "");
}

INSTANTIATE_TEST_SUITE_P(AllFilters, ObsEffectTest, ::testing::ValuesIn(kFilters),
                         [](const auto& test) { return std::string(test.param.id); });

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--installed") == 0) {
      gInstalled = true;
    } else {
      std::fprintf(stderr, "usage: %s [gtest options] [--installed]\n", argv[0]);
      return 2;
    }
  }
  gObs = new ObsHeadless;
  ::testing::AddGlobalTestEnvironment(gObs);  // gtest owns it from here
  return RUN_ALL_TESTS();
}
