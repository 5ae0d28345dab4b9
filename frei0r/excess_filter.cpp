// The frei0r entry points every channel-excess plug-in shares; the plug-in's
// own kExcessFilter supplies its texts and channels.
#include "frei0r/excess_filter.h"

#include <cstddef>
#include <cstdint>
#include <new>

// The frei0r API is what a plug-in exports; everything else stays hidden.
extern "C" {
#pragma GCC visibility push(default)
#include <frei0r.h>
#pragma GCC visibility pop
}

#include "variants/common_texts.h"

namespace {

struct Instance {
  int width;
  int height;
};

// Frames of any positive size are taken, not only multiples of 8: ffmpeg
// hands over whatever size the stream has. The bound keeps the byte counts
// of a row well inside int.
bool IsFrameSize(unsigned int width, unsigned int height) {
  constexpr unsigned int kLargest = 1u << 15;
  return width > 0 && height > 0 && width <= kLargest && height <= kLargest;
}

void RenderFrame(const Instance& instance, const uint32_t* inframe, uint32_t* outframe) {
  const auto* src = reinterpret_cast<const uint8_t*>(inframe);
  auto* dst = reinterpret_cast<uint8_t*>(outframe);
  const size_t rowBytes = size_t(instance.width) * 4;
  const ExcessRowFunction row = ActiveExcessRows().For(kExcessFilter.channels).row32;
  for (int y = 0; y < instance.height; ++y, src += rowBytes, dst += rowBytes) {
    row(src, dst, instance.width, kExcessFilter.channels);
  }
}

}  // namespace

// Hosts call this after loading the plug-in, some once per filter instance
// and from any thread; the rows were chosen when the plug-in loaded.
int f0r_init() { return 1; }

void f0r_deinit() {}

void f0r_get_plugin_info(f0r_plugin_info_t* info) {
  info->name = kExcessFilter.name;
  info->author = SUND_TEXT_VENDOR;
  info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
  info->color_model = F0R_COLOR_MODEL_RGBA8888;
  info->frei0r_version = FREI0R_MAJOR_VERSION;
  info->major_version = SUND_VERSION_MAJOR;
  info->minor_version = SUND_VERSION_MINOR;
  info->num_params = 0;
  info->explanation = kExcessFilter.explanation;
}

// No parameters: a host has no index to ask about, set or read.
void f0r_get_param_info(f0r_param_info_t*, int) {}
void f0r_set_param_value(f0r_instance_t, f0r_param_t, int) {}
void f0r_get_param_value(f0r_instance_t, f0r_param_t, int) {}

f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
  if (!IsFrameSize(width, height)) return nullptr;
  return new (std::nothrow) Instance{int(width), int(height)};
}

void f0r_destruct(f0r_instance_t instance) { delete static_cast<Instance*>(instance); }

void f0r_update(f0r_instance_t instance, double, const uint32_t* inframe, uint32_t* outframe) {
  RenderFrame(*static_cast<const Instance*>(instance), inframe, outframe);
}

void f0r_update2(f0r_instance_t instance, double, const uint32_t* inframe1, const uint32_t*,
                 const uint32_t*, uint32_t* outframe) {
  RenderFrame(*static_cast<const Instance*>(instance), inframe1, outframe);
}
