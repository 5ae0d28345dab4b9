/*
 * Gives each module its channel indices and string table from the SUND_ macros that
 * variant_select.h brings in, so this one source yields different values in each module build.
 */
#include "variants/variant.h"

#include "variant_select.h"

const ChannelTriple& ModuleChannels() {
  static constexpr ChannelTriple kChannels{SUND_PRIMARY, SUND_OTHER_A, SUND_OTHER_B};
  return kChannels;
}

const ModuleString* ModuleStrings(size_t* count) {
  static constexpr ModuleString kStrings[] = {
      {2, SUND_TEXT_OUT_OF_MEMORY}, {300, SUND_TEXT_FILTER_ID}, {310, SUND_TEXT_FILTER_NAME},
      {320, SUND_TEXT_VENDOR},      {360, SUND_TEXT_MENU_NAME}, {370, SUND_TEXT_COPYRIGHT},
  };
  *count = sizeof(kStrings) / sizeof(kStrings[0]);
  return kStrings;
}
