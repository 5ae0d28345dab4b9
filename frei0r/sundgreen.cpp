// frei0r plug-in "sundgreen": how far green rises above red and blue.
#include "variants/sundgreen.h"

#include "frei0r/excess_filter.h"

const ExcessFilter kExcessFilter = {
    SUND_TEXT_310,
    "Grey map of how far green rises above red and blue",
    {kRgbaGreen, kRgbaRed, kRgbaBlue},
};
