// Loader stand-in, linked into each module: when the shared object is loaded
// it registers the module's string table under the module's own instance
// handle (its load address, as on Windows) and delivers the process-attach
// notification; at unload, process detach.
#include <dlfcn.h>

#include <vector>

#include "host/win32.h"
#include "variants/variant.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

namespace {

HINSTANCE OwnInstanceHandle() {
  Dl_info info{};
  dladdr(reinterpret_cast<void*>(&OwnInstanceHandle), &info);
  return info.dli_fbase;
}

void RegisterModuleStrings(HINSTANCE module) {
  size_t count = 0;
  const ModuleString* strings = ModuleStrings(&count);
  std::vector<PlatformString> table(count);
  for (size_t i = 0; i < count; ++i) table[i] = {strings[i].id, strings[i].text};
  PlatformRegisterStrings(module, table.data(), table.size());
}

__attribute__((constructor)) void AttachModule() {
  HINSTANCE module = OwnInstanceHandle();
  RegisterModuleStrings(module);
  DllMain(module, DLL_PROCESS_ATTACH, nullptr);
}

__attribute__((destructor)) void DetachModule() {
  HINSTANCE module = OwnInstanceHandle();
  DllMain(module, DLL_PROCESS_DETACH, nullptr);
  PlatformUnregisterStrings(module);
}

}  // namespace
