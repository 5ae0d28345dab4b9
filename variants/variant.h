// What each module defines for itself (in variants/variant.cpp, compiled once
// per module with that module's texts and channels).
#pragma once

#include <cstddef>

#include "frame/excess_kernel.h"

// The channel this module measures and the two it must rise above.
const ChannelTriple& ModuleChannels();

struct ModuleString {
  unsigned id;
  const char* text;
};
// The module's string table, for platforms without resource sections.
const ModuleString* ModuleStrings(size_t* count);
