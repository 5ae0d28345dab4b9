/*
 * Pins the calling thread, and the children it starts later, to two processors chosen by index
 * from those the process first had, on Linux only.
 */
#include "tests/support/processor_pair.h"

#ifdef __linux__
#include <sched.h>

#include <vector>

namespace {

// The processors the process could use before any thread of it was held.
const std::vector<int>& StartingProcessors() {
  // Computed on the first call only, so narrowing never shrinks the set that later pairs come
  // from.
  static const std::vector<int> processors = [] {
    std::vector<int> found;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return found;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &allowed)) found.push_back(cpu);
    return found;
  }();
  return processors;
}

}  // namespace

bool HoldToProcessorPair(size_t index) {
  const std::vector<int>& processors = StartingProcessors();
  if (processors.size() < 2) return false;
  // With processors 0 to 3, index 5 gives 1 and 2, and index 3 gives 3 and 0.
  const size_t first = index % processors.size();
  cpu_set_t pair;
  CPU_ZERO(&pair);
  CPU_SET(processors[first], &pair);
  CPU_SET(processors[(first + 1) % processors.size()], &pair);
  return sched_setaffinity(0, sizeof pair, &pair) == 0;
}

#else

bool HoldToProcessorPair(size_t) { return false; }

#endif
