// OBS filter "sundermark_blue": how far blue rises above red and green.
#include "obs/obs_excess_filter.h"

const ObsExcessFilter kObsBlueFilter = {
    "sundermark_blue",
    {kRgbaBlue, kRgbaRed, kRgbaGreen},
};
