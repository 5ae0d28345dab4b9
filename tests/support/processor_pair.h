// Holding the programs a test starts to two processors. libav and libx264
// start as many threads as the process may use processors: on a large
// machine every vfhost, ffmpeg and ffprobe of a suite would start a dozen
// or more, and a suite runs many at once, so that threads crowd the cores
// and the same tests cost a fifth more processor time than on a small one.
// With two, every decoder still runs frame-threaded (three threads), as
// users' decoders do, and a test sees the same threads on every machine.
// Linux only; elsewhere nothing is held.
#pragma once

#include <cstddef>

// Holds the calling thread, and every program it starts from now on, to the
// pair of processors numbered `index` (wrapping round) of those this process
// could use when it started: processors k and k+1, so that the pairs of
// consecutive indices overlap and cover every processor. False where the
// process cannot be held (a single processor: nothing to choose).
bool HoldToProcessorPair(size_t index);
