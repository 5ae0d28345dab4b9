// The key callback: allocates, frees and copies KeyParams blocks and works
// out the parameters in force between two keys. Only the low 16 bits of `op`
// select the operation; unknown operations do nothing and succeed.
#pragma once

#include "host/plugin_api.h"

int32_t WINAPI KeyProc(uint32_t op, int32_t position, KeyParams** target, KeyRecord* first,
                       KeyRecord* second);

// The level step between two keys: (dp / span) * dv + 0.5, truncated toward
// zero, in double precision, dividing first. Exposed for tests.
int32_t InterpolatedLevelStep(uint32_t dp, uint32_t span, int32_t dv);
