/* How vfhost's process behaves when memory runs out, when a library gives
 * up, and when a signal comes; and the order in which each part takes hold,
 * stated here and nowhere else:
 *
 * 1. The allocation watch (allocation_watch.c) finds the allocator it hands
 *    every call on to: the program's first constructor. The shared
 *    libraries' constructors run before any of the program's; their
 *    allocations go straight to glibc's allocator.
 * 2. The failure policy (failure_policy.cpp): memory that runs out where no
 *    caller can take it ends the process in one line, no output goes into
 *    place once an allocation has failed, and a library that gives up after
 *    one ends the process the same way. The second constructor, before the
 *    program's statics: those are made at the default priority, after every
 *    numbered one.
 * 3. main, once the command line is read: SIGINT, SIGTERM and SIGHUP remove
 *    the temporary files of the outputs still pending, then end the process
 *    (RemovePendingOutputsOnSignals, signals.h).
 * 4. A video render, before it opens its input (in a build with libav, the
 *    only one that renders video): the same signals only note the
 *    interrupt, which the render asks for and ends on cleanly; SIGPIPE is
 *    ignored (InstallInterruptHandlers, signals.h).
 */
#pragma once

/* Constructor priorities: 0 to 100 belong to the C and C++ runtimes. */
#define SUND_PRIORITY_ALLOCATION_WATCH 101
#define SUND_PRIORITY_FAILURE_POLICY 102
