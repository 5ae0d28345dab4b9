// The OBS filters, one per module's variant (variants/variants.cmake): type
// id sundermark_<channel> (which also keys its name in the locale), and its
// channels in an R, G, B, A texel.
#include "obs/obs_excess_filter.h"
#include "sund_variants.h"

#define SUND_OBS_FILTER(name, channel, filterName, primary, otherA, otherB) \
  {"sundermark_" #channel, {primary, otherA, otherB}},

const ObsExcessFilter kObsFilters[] = {SUND_FOR_EACH_VARIANT(SUND_OBS_FILTER)};
const size_t kObsFilterCount = sizeof kObsFilters / sizeof kObsFilters[0];
