// Module identity: the instance handle saved at process attach, through
// which every string resource of the module is loaded.
#pragma once

#include "host/plugin_api.h"

extern HINSTANCE g_hInstance;

// First and last key positions of the built-in preview sequence, which the
// description block also announces as the key span.
constexpr int32_t kPreviewFirstPosition = 0;
constexpr int32_t kPreviewLastPosition = 9;

// The module's exports.
extern "C" {
VF_EXPORT int32_t vfExpress(FilterInfo* out);
VF_EXPORT int32_t vfAction(uint32_t unused, ActionRecord* record);
VF_EXPORT int32_t vfGetInfo(uint32_t unused1, uint32_t unused2, int32_t selector, void* record);
}
