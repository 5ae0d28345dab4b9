// OBS Studio plug-in module "sundermark": registers the three channel-excess
// filters (obs_excess_filter.h) when OBS loads it. Its texts come from its
// locale, data/locale/<locale>.ini, with en-US for any key a locale lacks.
//
// Threads: OBS creates and destroys filters on its UI thread and renders
// them on its graphics thread; graphics objects are made and released only
// inside obs_enter_graphics / obs_leave_graphics. An instance is used by one
// render at a time, and OBS destroys it only once no render can reach it.
#include <graphics/vec4.h>
#include <obs-module.h>

#include "obs/obs_excess_filter.h"
#include "variants/common_texts.h"

OBS_DECLARE_MODULE()
OBS_MODULE_USE_DEFAULT_LOCALE("sundermark", "en-US")
OBS_MODULE_AUTHOR(SUND_TEXT_VENDOR)

const char* obs_module_name(void) { return obs_module_text("ModuleName"); }

const char* obs_module_description(void) { return obs_module_text("ModuleDescription"); }

namespace {

// The effect file in the module's data folder.
constexpr const char* kEffectFile = "sundermark.effect";

// The effect's parameters, looked up once when the filter is created.
struct MatteParams {
  gs_eparam_t* primaryMask;
  gs_eparam_t* otherAMask;
  gs_eparam_t* otherBMask;
};

// OBS's default effect, which draws the matte, and its texture parameter.
struct DrawParams {
  gs_effect_t* effect;
  gs_eparam_t* image;
};

struct FilterInstance {
  obs_source_t* context;
  const ObsExcessFilter* filter;
  gs_effect_t* effect;
  gs_texrender_t* matte;  // the source's matte at the source's size
  MatteParams matteParams;
  DrawParams draw;
};

const ObsExcessFilter& FilterOf(void* typeData) {
  return *static_cast<const ObsExcessFilter*>(typeData);
}

const char* FilterName(void* typeData) { return obs_module_text(FilterOf(typeData).id); }

// The effect loaded from `path`; null with the parser's messages logged.
gs_effect_t* LoadEffect(const char* path) {
  char* errors = nullptr;
  gs_effect_t* effect = gs_effect_create_from_file(path, &errors);
  if (!effect) blog(LOG_ERROR, "[sundermark] %s: %s", path, errors ? errors : "cannot be loaded");
  bfree(errors);
  return effect;
}

// Null members where the effect lacks a parameter; setting one is then
// ignored, as it would be by name.
MatteParams FindMatteParams(gs_effect_t* effect) {
  return {gs_effect_get_param_by_name(effect, "primary_mask"),
          gs_effect_get_param_by_name(effect, "other_a_mask"),
          gs_effect_get_param_by_name(effect, "other_b_mask")};
}

DrawParams FindDrawParams() {
  gs_effect_t* effect = obs_get_base_effect(OBS_EFFECT_DEFAULT);
  return {effect, gs_effect_get_param_by_name(effect, "image")};
}

void ReleaseGraphics(FilterInstance* instance) {
  obs_enter_graphics();
  if (instance->matte) gs_texrender_destroy(instance->matte);
  if (instance->effect) gs_effect_destroy(instance->effect);
  obs_leave_graphics();
}

void DestroyFilter(void* data) {
  auto* instance = static_cast<FilterInstance*>(data);
  ReleaseGraphics(instance);
  bfree(instance);
}

// Null when the effect or the texture cannot be made: OBS then keeps the
// filter in the source's list but passes the source through it unchanged,
// and the log says why.
void* CreateFilter(obs_data_t*, obs_source_t* context) {
  auto* instance = static_cast<FilterInstance*>(bzalloc(sizeof(FilterInstance)));
  instance->context = context;
  instance->filter = &FilterOf(obs_source_get_type_data(context));

  char* path = obs_module_file(kEffectFile);
  if (!path) {
    blog(LOG_ERROR, "[sundermark] %s is missing from the module's data folder", kEffectFile);
    bfree(instance);
    return nullptr;
  }
  obs_enter_graphics();
  instance->effect = LoadEffect(path);
  if (instance->effect) {
    instance->matte = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
    instance->matteParams = FindMatteParams(instance->effect);
    instance->draw = FindDrawParams();
  }
  obs_leave_graphics();
  bfree(path);

  if (!instance->effect || !instance->matte) {
    DestroyFilter(instance);
    return nullptr;
  }
  return instance;
}

// A mask that picks component `index` of an RGBA value by a dot product.
vec4 ComponentMask(int index) {
  vec4 mask;
  vec4_zero(&mask);
  mask.ptr[index] = 1.0f;
  return mask;
}

void SetChannelMasks(const MatteParams& params, const ChannelTriple& channels) {
  const struct {
    gs_eparam_t* param;
    int index;
  } masks[] = {{params.primaryMask, channels.primary},
               {params.otherAMask, channels.otherA},
               {params.otherBMask, channels.otherB}};
  for (const auto& mask : masks) {
    const vec4 value = ComponentMask(mask.index);
    gs_effect_set_vec4(mask.param, &value);
  }
}

// Renders the matte of the filter's input into instance.matte, 1:1, so the
// effect reads each texel unfiltered. Blending is off: the matte carries the
// input's alpha as it is.
bool RenderMatte(FilterInstance& instance, uint32_t width, uint32_t height) {
  gs_texrender_reset(instance.matte);
  if (!gs_texrender_begin(instance.matte, width, height)) return false;
  gs_ortho(0.0f, float(width), 0.0f, float(height), -100.0f, 100.0f);
  gs_blend_state_push();
  gs_enable_blending(false);
  SetChannelMasks(instance.matteParams, instance.filter->channels);
  obs_source_process_filter_end(instance.context, instance.effect, width, height);
  gs_blend_state_pop();
  gs_texrender_end(instance.matte);
  return true;
}

// Draws the matte where the source would be drawn, as OBS draws the output
// of a filter that works on stored values: sampled as stored, written
// without sRGB encoding.
void DrawMatte(const FilterInstance& instance, uint32_t width, uint32_t height) {
  gs_texture_t* texture = gs_texrender_get_texture(instance.matte);
  if (!texture) return;
  const bool previousSrgb = gs_framebuffer_srgb_enabled();
  gs_enable_framebuffer_srgb(false);
  gs_effect_set_texture(instance.draw.image, texture);
  while (gs_effect_loop(instance.draw.effect, "Draw")) gs_draw_sprite(texture, 0, width, height);
  gs_enable_framebuffer_srgb(previousSrgb);
}

void RenderFilter(void* data, gs_effect_t*) {
  auto& instance = *static_cast<FilterInstance*>(data);
  obs_source_t* target = obs_filter_get_target(instance.context);
  const uint32_t width = target ? obs_source_get_base_width(target) : 0;
  const uint32_t height = target ? obs_source_get_base_height(target) : 0;
  if (width == 0 || height == 0) {
    obs_source_skip_video_filter(instance.context);
    return;
  }
  // Always through a texture of the input: the effect needs its texels.
  if (!obs_source_process_filter_begin(instance.context, GS_RGBA, OBS_NO_DIRECT_RENDERING)) return;
  if (RenderMatte(instance, width, height)) DrawMatte(instance, width, height);
}

obs_source_info SourceInfo(const ObsExcessFilter& filter) {
  obs_source_info info = {};
  info.id = filter.id;
  info.type = OBS_SOURCE_TYPE_FILTER;
  info.output_flags = OBS_SOURCE_VIDEO;
  info.type_data = const_cast<ObsExcessFilter*>(&filter);
  info.get_name = FilterName;
  info.create = CreateFilter;
  info.destroy = DestroyFilter;
  info.video_render = RenderFilter;
  return info;
}

}  // namespace

bool obs_module_load(void) {
  for (size_t i = 0; i < kObsFilterCount; ++i) {
    const obs_source_info info = SourceInfo(kObsFilters[i]);
    obs_register_source(&info);
  }
  return true;
}
