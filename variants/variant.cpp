#include "variants/variant.h"

#include "variant_select.h"

const ChannelTriple& ModuleChannels() {
  static constexpr ChannelTriple kChannels{SUND_PRIMARY, SUND_OTHER_A, SUND_OTHER_B};
  return kChannels;
}

const ModuleString* ModuleStrings(size_t* count) {
  static constexpr ModuleString kStrings[] = {
      {2, SUND_TEXT_2},     {300, SUND_TEXT_300}, {310, SUND_TEXT_310},
      {320, SUND_TEXT_320}, {360, SUND_TEXT_360}, {370, SUND_TEXT_370},
  };
  *count = sizeof(kStrings) / sizeof(kStrings[0]);
  return kStrings;
}
