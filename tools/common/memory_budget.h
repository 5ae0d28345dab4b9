// How much memory a run may count on, and what it needs. Memory that runs
// out under an address-space limit (ulimit -v) is a failed allocation, but
// past a control group's memory.max or the machine's physical memory the
// kernel ends the process without a word: so a run whose need is known from
// its frame size is refused before it allocates, with the need and the limit
// named.
#pragma once

#include <cstdint>
#include <string>

struct MemoryAllowance {
  int64_t bytes = INT64_MAX;  // INT64_MAX: nothing known limits it
  std::string limit;          // what sets it, for messages ("physical memory", ...)
};

// The least of: physical memory; what the process's control group (and the
// groups above it) still allows under memory.max; and what the address-space
// limit leaves beside what the process has mapped already.
MemoryAllowance AvailableMemory();

// The allowance from these figures (-1: that limit is not set or unknown):
// physical memory, memory.max minus memory.current, RLIMIT_AS minus the
// mapped address space.
MemoryAllowance LeastAllowance(int64_t physical, int64_t controlGroup, int64_t addressSpace);

// "612 MB", "2.5 GB": sizes in messages.
std::string MemorySize(int64_t bytes);

// "about 612 MB, more than the 500 MB that the address-space limit
// (ulimit -v) allows"; empty when `need` fits `allowance`.
std::string MemoryShortfall(int64_t need, const MemoryAllowance& allowance);
