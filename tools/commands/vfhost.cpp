// vfhost: our reference host. It loads Sundermark modules and drives them as
// an editing host does: it owns the keys (VFA_SETKEYS, VFI_DEFAULTKEYS), runs
// render jobs (VFA_BEGIN, VFA_RENDER per frame, VFA_END), asks for the
// parameters in force (VFA_GETPARAMS) and for the preview film
// (VFI_MAKEFILM). docs/vfhost.md describes the commands. The process's policy
// (tools/process/) takes hold before main; the command line
// (command_line.cpp) reads the command and runs it (commands.h).
#include <new>

#include "tools/commands/command_line.h"
#include "tools/process/exit_status.h"
#include "tools/process/failure_policy.h"

int main(int argc, char** argv) {
  try {
    return RunCommandLine(argc, argv);
  } catch (const std::bad_alloc&) {
    // Outputs are still under temporary names, removed as the stack
    // unwound.
    SayOutOfMemory();
    return kFailed;
  }
}
