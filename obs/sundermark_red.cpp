// OBS filter "sundermark_red": how far red rises above green and blue.
#include "obs/obs_excess_filter.h"
#include "variants/sundred.h"

const ObsExcessFilter kObsRedFilter = {
    "sundermark_red",
    SUND_TEXT_310,
    {kRgbaRed, kRgbaGreen, kRgbaBlue},
};
