#include "tools/render/job_budget.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

// Frames in flight, all jobs together, stay within this. Rendering takes a
// small part of a frame's time, so jobs beyond a few add memory, not speed:
// 96 MB runs 5 jobs on 1080p.
constexpr int64_t kFramesInFlightBytes = int64_t(96) << 20;

// The jobs whose frames in flight fit `budget` bytes; at least one.
int JobsWithin(int requested, int64_t frameBytes, int64_t budget) {
  const int64_t slots = std::max<int64_t>(0, budget) / (kFramesPerSlot * frameBytes);
  return int(std::clamp<int64_t>(slots - kSlotsBesideJobs, 1, requested));
}

}  // namespace

int JobsWithinBudget(int requested, int32_t width, int32_t height, const MediaLimits& limits) {
  const int64_t frameBytes = std::max<int64_t>(1, FrameBytes(width, height));
  const bool machineTighter = limits.memory.bytes - kRunBaseBytes < kFramesInFlightBytes;
  const int64_t budget =
      machineTighter ? limits.memory.bytes - kRunBaseBytes : kFramesInFlightBytes;
  const int jobs = JobsWithin(requested, frameBytes, budget);
  if (jobs < requested) {
    const std::string within =
        machineTighter ? "the " + MemorySize(budget) + " that " + limits.memory.limit + " allows"
                       : MemorySize(kFramesInFlightBytes);
    // What the jobs left hold, with the frames feeding the decoder and the
    // encoder: at large sizes a single job holds more than the budget.
    const int64_t inFlight = (jobs + kSlotsBesideJobs) * kFramesPerSlot * frameBytes;
    if (inFlight <= budget)
      std::fprintf(stderr,
                   "vfhost: note: --jobs %d lowered to %d: each job holds two %d x %d frames "
                   "(%s), and frames in flight stay within %s\n",
                   requested, jobs, width, height, MemorySize(kFramesPerSlot * frameBytes).c_str(),
                   within.c_str());
    else
      std::fprintf(stderr,
                   "vfhost: note: --jobs %d lowered to 1: each job holds two %d x %d frames (%s), "
                   "and a single job already holds %s in flight with the frames that feed the "
                   "decoder and the encoder, more than frames in flight may take (%s)\n",
                   requested, width, height, MemorySize(kFramesPerSlot * frameBytes).c_str(),
                   MemorySize(inFlight).c_str(), within.c_str());
  }
  return jobs;
}
