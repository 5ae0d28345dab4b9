// The channel-excess matte as OBS Studio video filters, one per measured
// channel, all registered by the plug-in module sundermark.so.
// excess_filters.cpp lists them, from the modules' table, with what sets each
// apart: its type id and its channels. Its name, like every text the module
// shows, comes from the module's locale (data/locale/<locale>.ini), keyed by
// the type id.
//
// A filter renders its source into a texture of the source's size, draws
// the matte of that texture 1:1 into a second one with sundermark.effect
// (v = max(primary - max(other two), 0) on the stored 8-bit values, alpha
// kept), and draws the matte where the source would have been drawn, scaled
// like any source. The filters have no settings.
#pragma once

#include <cstddef>

#include "frame/excess_kernel.h"

struct ObsExcessFilter {
  const char* id;          // source type id, saved in OBS's scene collections
  ChannelTriple channels;  // RGBA component indices: the measured one, then the other two
};

extern const ObsExcessFilter kObsFilters[];
extern const size_t kObsFilterCount;
