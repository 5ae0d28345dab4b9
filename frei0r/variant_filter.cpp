// The frei0r plug-in of one module's variant: its filter name, what it shows
// and the channel it measures. The build passes the variant's header as
// variant_select.h (variants/variants.cmake).
#include "frei0r/excess_filter.h"
#include "variant_select.h"

const ExcessFilter kExcessFilter = {
    SUND_TEXT_FILTER_NAME,
    SUND_TEXT_DESCRIPTION,
    {SUND_RGBA_PRIMARY, SUND_RGBA_OTHER_A, SUND_RGBA_OTHER_B},
};
