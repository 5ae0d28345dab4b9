// A module for the tests whose every render fails: it hands keys, jobs,
// parameter queries and the film on to a real module and answers every
// frame with 0, without rendering it. Built with FAILING_MODULE_SAYS_WHY it
// also shows a text naming the frame's position first, as a module that
// knows why it failed does.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "host/plugin_api.h"

namespace {

struct Exports {
  VfExpressFn express;
  VfActionFn action;
  VfGetInfoFn getInfo;
};

void* Export(void* library, const char* name) {
  void* address = dlsym(library, name);
  if (address == nullptr) {
    std::fprintf(stderr, "failing module: %s lacks %s\n", FAILING_MODULE_FORWARDS_TO, name);
    std::abort();
  }
  return address;
}

// The real module's exports, loaded on first use and kept to the end.
const Exports& RealModule() {
  static const Exports real = [] {
    void* library = dlopen(FAILING_MODULE_FORWARDS_TO, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      std::fprintf(stderr, "failing module: %s\n", dlerror());
      std::abort();
    }
    return Exports{reinterpret_cast<VfExpressFn>(Export(library, "vfExpress")),
                   reinterpret_cast<VfActionFn>(Export(library, "vfAction")),
                   reinterpret_cast<VfGetInfoFn>(Export(library, "vfGetInfo"))};
  }();
  return real;
}

// Every action code but these renders a frame.
bool Renders(int32_t action) {
  return action != VFA_SETKEYS && action != VFA_BEGIN && action != VFA_END &&
         action != VFA_SAMEOPTION && action != VFA_GETPARAMS;
}

}  // namespace

extern "C" {

VF_EXPORT int32_t vfExpress(FilterInfo* out) { return RealModule().express(out); }

VF_EXPORT int32_t vfAction(uint32_t unused, ActionRecord* record) {
  if (!Renders(record->action)) return RealModule().action(unused, record);
#ifdef FAILING_MODULE_SAYS_WHY
  char text[128];
  std::snprintf(text, sizeof text, "no frame rendered at position %d", int(record->position));
  record->messageProc(1, 0, text, 0);
#endif
  return VF_FAILED;
}

VF_EXPORT int32_t vfGetInfo(uint32_t unused1, uint32_t unused2, int32_t selector, void* record) {
  return RealModule().getInfo(unused1, unused2, selector, record);
}
}
