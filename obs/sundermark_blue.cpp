// OBS filter "sundermark_blue": how far blue rises above red and green.
#include "obs/obs_excess_filter.h"
#include "variants/sundblue.h"

const ObsExcessFilter kObsBlueFilter = {
    "sundermark_blue",
    SUND_TEXT_310,
    {kRgbaBlue, kRgbaRed, kRgbaGreen},
};
