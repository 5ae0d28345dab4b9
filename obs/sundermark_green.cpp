// OBS filter "sundermark_green": how far green rises above red and blue.
#include "obs/obs_excess_filter.h"
#include "variants/sundgreen.h"

const ObsExcessFilter kObsGreenFilter = {
    "sundermark_green",
    SUND_TEXT_310,
    {kRgbaGreen, kRgbaRed, kRgbaBlue},
};
