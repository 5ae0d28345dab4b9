// OBS filter "sundermark_red": how far red rises above green and blue.
#include "obs/obs_excess_filter.h"

const ObsExcessFilter kObsRedFilter = {
    "sundermark_red",
    {kRgbaRed, kRgbaGreen, kRgbaBlue},
};
