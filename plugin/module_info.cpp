#include <cstring>

#include "plugin/module.h"

HINSTANCE g_hInstance = nullptr;

namespace {

FilterInfo filterInfo;  // zero-filled at load, filled once at process attach

// Loads string `id` (at most 63 characters) and stores the first `fieldSize`
// bytes of it, terminator and zero fill included when it is shorter.
void LoadTextField(UINT id, char* field, size_t fieldSize) {
  char buffer[64] = {};
  LoadStringA(g_hInstance, id, buffer, sizeof buffer);
  std::memcpy(field, buffer, fieldSize);
}

void FillFilterInfo() {
  filterInfo.infoVersion = VF_INFO_VERSION;
  LoadTextField(IDS_FILTER_ID, filterInfo.identifier, sizeof filterInfo.identifier);
  LoadTextField(IDS_FILTER_NAME, filterInfo.name, sizeof filterInfo.name);
  LoadTextField(IDS_FILTER_MENU_NAME, filterInfo.menuName, sizeof filterInfo.menuName);
  LoadTextField(IDS_FILTER_VENDOR, filterInfo.vendor, sizeof filterInfo.vendor);
  LoadTextField(IDS_FILTER_COPYRIGHT, filterInfo.copyright, sizeof filterInfo.copyright);
  filterInfo.keyDataSize = sizeof(KeyParams);
  filterInfo.keySpanFirst = kPreviewFirstPosition;
  filterInfo.keySpanLast = kPreviewLastPosition;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_hInstance = instance;
    FillFilterInfo();
  }
  return TRUE;
}

int32_t vfExpress(FilterInfo* out) {
  if (out != nullptr) std::memcpy(out, &filterInfo, sizeof filterInfo);
  return VF_OK;
}
