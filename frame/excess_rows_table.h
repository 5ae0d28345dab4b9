// How each instruction set's file lays out its rows for the dispatch: the
// rows of one path are a class template over the primary channel, and
// MakeExcessRows instantiates it for every channel. Only here does a primary
// channel pick a row's instance.
#pragma once

#include "frame/excess_kernel.h"

// `Rows<kPrimary>` has static Row24 and Row32 (functions or function
// pointers) that serve every channel triple whose primary is kPrimary.
template <template <int> class Rows>
constexpr ExcessRows MakeExcessRows(ExcessPath path, const char* name) {
  return {path,
          name,
          {{Rows<0>::Row24, Rows<0>::Row32},
           {Rows<1>::Row24, Rows<1>::Row32},
           {Rows<2>::Row24, Rows<2>::Row32}}};
}
