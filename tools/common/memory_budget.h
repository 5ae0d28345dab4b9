// How much memory a run may count on, and what it needs. Memory that runs
// out under an address-space limit (ulimit -v) is a failed allocation, but
// past a control group's memory limit or the machine's physical memory the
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
// groups above it) still allows; and what the address-space
// limit leaves beside what the process has mapped already.
MemoryAllowance AvailableMemory();

// The allowance from these figures (-1: that limit is not set or unknown):
// physical memory, what the control group leaves, RLIMIT_AS minus the
// mapped address space.
MemoryAllowance LeastAllowance(int64_t physical, int64_t controlGroup, int64_t addressSpace);

// What a control group still allows, from the text of /proc/self/cgroup and
// the mount point of the groups (/sys/fs/cgroup), in either version of the
// interface: the least, along the group and the groups above it, of the
// limit minus the use (page cache aside, which the kernel reclaims first);
// -1 when no limit is set.
int64_t ControlGroupRoom(const std::string& groupsText, const std::string& mountPoint);

// "612 MB", "2.5 GB": sizes in messages.
std::string MemorySize(int64_t bytes);

// "about 612 MB, more than the 500 MB that the address-space limit
// (ulimit -v) allows"; empty when `need` fits `allowance`.
std::string MemoryShortfall(int64_t need, const MemoryAllowance& allowance);
