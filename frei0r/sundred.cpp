// frei0r plug-in "sundred": how far red rises above green and blue.
#include "variants/sundred.h"

#include "frei0r/excess_filter.h"

const ExcessFilter kExcessFilter = {
    SUND_TEXT_310,
    "Grey map of how far red rises above green and blue",
    {kRgbaRed, kRgbaGreen, kRgbaBlue},
};
