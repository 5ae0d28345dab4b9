// One frei0r filter plug-in of the channel-excess matte. excess_filter.cpp
// holds the frei0r entry points shared by every plug-in; variant_filter.cpp,
// built once per plug-in with its module's variant header, defines
// kExcessFilter, the one thing that sets it apart: its texts and the channel
// it measures.
//
// Frames are F0R_COLOR_MODEL_RGBA8888: bytes R, G, B, A per pixel, top row
// first, rows width * 4 bytes apart. Every output pixel is grey, the channel
// excess v = max(primary - max(other two), 0) in R, G and B, with the alpha
// byte copied from the input. The effect has no parameters.
//
// Ownership: the host owns the info records it passes in and both frames of
// every update (input and output may be the same frame). The plug-in owns each
// instance from f0r_construct to f0r_destruct; the strings it hands out are
// static and live as long as the plug-in is loaded. There is no global state
// beyond kExcessFilter, which is constant.
#pragma once

#include "frame/excess_kernel.h"

struct ExcessFilter {
  const char* name;         // f0r_plugin_info_t::name, the module's filter name
  const char* explanation;  // f0r_plugin_info_t::explanation
  ChannelTriple channels;   // RGBA byte indices: the measured one, then the other two
};

extern const ExcessFilter kExcessFilter;
