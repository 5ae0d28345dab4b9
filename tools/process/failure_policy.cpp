#include "tools/process/failure_policy.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

#include "tools/common/atomic_file.h"
#include "tools/common/out_of_memory.h"
#include "tools/process/allocation_watch.h"
#include "tools/process/exit_status.h"
#include "tools/process/policy_order.h"

void SayOutOfMemory() { std::fprintf(stderr, "vfhost: %s\n", kOutOfMemory); }

namespace {

// Memory that runs out where no caller can take it (while the program's
// statics are made, before main) ends vfhost as it ends anywhere else: one
// line, exit status 1, no output left. Other exceptions abort as usual.
[[noreturn]] void EndOnUncaughtException() {
  if (const std::exception_ptr uncaught = std::current_exception()) {
    try {
      std::rethrow_exception(uncaught);
    } catch (const std::bad_alloc&) {
      RemovePendingTemporaries();
      SayOutOfMemory();
      std::_Exit(kFailed);
    } catch (...) {
    }
  }
  std::abort();
}

// No output goes into place once an allocation has failed anywhere.
const char* OutOfMemoryVeto() { return SundAllocationFailed() ? kOutOfMemory : nullptr; }

#ifndef _WIN32
// A library that gives up after an allocation failed (libav checks its
// own state with assertions that abort, or follows a null pointer) ends
// vfhost as memory running out does. Any other fatal signal stays what it
// is. Only async-signal-safe calls here.
void EndAfterFailedAllocation(int signalNumber) {
  if (SundAllocationFailed()) {
    RemovePendingTemporaries();
    static const char kPrefix[] = "vfhost: ";
    if (write(STDERR_FILENO, kPrefix, sizeof kPrefix - 1) >= 0 &&
        write(STDERR_FILENO, kOutOfMemory, sizeof kOutOfMemory - 1) >= 0 &&
        write(STDERR_FILENO, "\n", 1) >= 0)
      _exit(kFailed);
    _exit(kFailed);
  }
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

void EndFatalSignalsAfterFailedAllocations() {
  if (!SundAllocationWatchActive()) return;  // the sanitizers report these
  struct sigaction action {};
  action.sa_handler = EndAfterFailedAllocation;
  sigemptyset(&action.sa_mask);
  for (int signalNumber : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
    sigaction(signalNumber, &action, nullptr);
}
#endif

__attribute__((constructor(SUND_PRIORITY_FAILURE_POLICY))) void EndMemoryFailuresCleanly() {
  std::set_terminate(EndOnUncaughtException);
  SetOutputVeto(OutOfMemoryVeto);
#ifndef _WIN32
  EndFatalSignalsAfterFailedAllocations();
#endif
}

}  // namespace
