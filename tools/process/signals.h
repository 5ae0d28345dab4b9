// The signals that end vfhost early, and what they do first. When each set
// of handlers takes hold: policy_order.h.
#pragma once

#include <functional>
#include <thread>

// From now on SIGINT, SIGTERM and SIGHUP first remove the temporary files of
// the outputs still pending, then end the process as the signal would.
void RemovePendingOutputsOnSignals();

// From now on SIGINT, SIGTERM and SIGHUP only note the interrupt, for a
// video render that asks for it and ends cleanly, its partial output
// removed; SIGPIPE is ignored. A build without libav renders no video and
// keeps the handlers before.
void InstallInterruptHandlers();
// Whether one of those signals has come since.
bool Interrupted();

// Runs `body` on a new thread that never takes the interrupt signals, so
// they reach the main thread.
std::thread ThreadWithoutInterrupts(std::function<void()> body);
