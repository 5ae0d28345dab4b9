// frei0r plug-in "sundblue": how far blue rises above red and green.
#include "variants/sundblue.h"

#include "frei0r/excess_filter.h"

const ExcessFilter kExcessFilter = {
    SUND_TEXT_310,
    "Grey map of how far blue rises above red and green",
    {kRgbaBlue, kRgbaRed, kRgbaGreen},
};
