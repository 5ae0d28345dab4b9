// OBS filter "sundermark_green": how far green rises above red and blue.
#include "obs/obs_excess_filter.h"

const ObsExcessFilter kObsGreenFilter = {
    "sundermark_green",
    {kRgbaGreen, kRgbaRed, kRgbaBlue},
};
