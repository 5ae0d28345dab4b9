// The frame callback: begin (op 1) makes a render job's WorkArea, end (op 3)
// releases it, any other op renders one frame with the channel-excess kernel.
// Results: 1 done, 0 nothing done, 2 (IDS_OUT_OF_MEMORY) no WorkArea at begin.
#pragma once

#include "host/plugin_api.h"

int32_t WINAPI FrameProc(FrameContext* ctx);
