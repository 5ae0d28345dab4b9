/*
 * Sets up two sets of signal handlers. One removes pending temporaries and then ends the process
 * by re-raising the signal. The other, for video renders, only records the signal in a flag that
 * Interrupted reads. ThreadWithoutInterrupts starts threads with the interrupt signals blocked.
 */
#include "tools/process/signals.h"

#include <csignal>
#include <utility>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

#include "tools/common/atomic_file.h"

namespace {

// Resetting to SIG_DFL before raise lets the signal end the process with its usual status instead
// of re-entering this handler.
void RemovePendingAndEnd(int signalNumber) {
  RemovePendingTemporaries();
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);
}

// Never cleared, so Interrupted stays true once any noted signal came.
volatile sig_atomic_t interruptSignal = 0;

[[maybe_unused]] void NoteInterrupt(int signal) { interruptSignal = signal; }

}  // namespace

void RemovePendingOutputsOnSignals() {
  for (int signalNumber : {SIGINT, SIGTERM
#ifndef _WIN32
                           ,
                           SIGHUP
#endif
       })
    std::signal(signalNumber, RemovePendingAndEnd);
}

bool Interrupted() { return interruptSignal != 0; }

#if defined(SUND_HAVE_LIBAV) && !defined(_WIN32)

void InstallInterruptHandlers() {
  struct sigaction action {};
  action.sa_handler = NoteInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

std::thread ThreadWithoutInterrupts(std::function<void()> body) {
  sigset_t interrupts, previous;
  sigemptyset(&interrupts);
  sigaddset(&interrupts, SIGINT);
  sigaddset(&interrupts, SIGTERM);
  sigaddset(&interrupts, SIGHUP);
  // The new thread inherits this mask; restoring it afterwards leaves the caller's own mask as
  // before.
  pthread_sigmask(SIG_BLOCK, &interrupts, &previous);
  std::thread thread(std::move(body));
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return thread;
}

#else

void InstallInterruptHandlers() {}

std::thread ThreadWithoutInterrupts(std::function<void()> body) {
  return std::thread(std::move(body));
}

#endif
