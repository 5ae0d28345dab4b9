#include "tools/common/memory_budget.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

#ifndef _WIN32

// A file's first number, or -1 ("max", missing, unreadable).
int64_t NumberIn(const std::string& path) {
  std::ifstream file(path);
  long long value = -1;
  if (!(file >> value)) return -1;
  return value;
}

// What the process's control group and the groups above it still allow:
// the least of memory.max - memory.current along the way (cgroup v2).
int64_t ControlGroupRoom() {
  std::ifstream self("/proc/self/cgroup");
  std::string line, group;
  while (std::getline(self, line))
    if (line.rfind("0::", 0) == 0) group = line.substr(3);
  if (group.empty()) return -1;
  int64_t room = -1;
  for (;;) {
    const std::string dir = "/sys/fs/cgroup" + (group == "/" ? std::string() : group);
    const int64_t max = NumberIn(dir + "/memory.max");
    if (max >= 0) {
      const int64_t left =
          std::max<int64_t>(0, max - std::max<int64_t>(0, NumberIn(dir + "/memory.current")));
      room = room < 0 ? left : std::min(room, left);
    }
    if (group.empty() || group == "/") break;
    group = group.substr(0, group.find_last_of('/'));
  }
  return room;
}

// The address space RLIMIT_AS leaves beside what is mapped already.
int64_t AddressSpaceRoom() {
  struct rlimit limit {};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  std::ifstream status("/proc/self/status");
  int64_t mapped = 0;
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmSize:", 0) == 0) mapped = std::stoll(line.substr(7)) * 1024;
  return std::max<int64_t>(0, int64_t(limit.rlim_cur) - mapped);
}

#endif

}  // namespace

MemoryAllowance LeastAllowance(int64_t physical, int64_t controlGroup, int64_t addressSpace) {
  MemoryAllowance least;
  const struct {
    int64_t bytes;
    const char* limit;
  } limits[] = {{physical, "physical memory"},
                {controlGroup, "the control group's memory.max"},
                {addressSpace, "the address-space limit (ulimit -v)"}};
  for (const auto& candidate : limits)
    if (candidate.bytes >= 0 && candidate.bytes < least.bytes) {
      least.bytes = candidate.bytes;
      least.limit = candidate.limit;
    }
  return least;
}

MemoryAllowance AvailableMemory() {
#ifdef _WIN32
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return {};
  // A 32-bit process has its own, smaller limit: what is left of its
  // address space.
  const MemoryAllowance physical = LeastAllowance(int64_t(status.ullTotalPhys), -1, -1);
  if (int64_t(status.ullAvailVirtual) < physical.bytes)
    return {int64_t(status.ullAvailVirtual), "the process's free address space"};
  return physical;
#else
  const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
  const int64_t physical = pages > 0 && pageSize > 0 ? int64_t(pages) * pageSize : -1;
  return LeastAllowance(physical, ControlGroupRoom(), AddressSpaceRoom());
#endif
}

std::string MemorySize(int64_t bytes) {
  char text[32];
  const double megabytes = double(bytes) / (1 << 20);
  if (megabytes < 1024)
    std::snprintf(text, sizeof text, "%.0f MB", megabytes);
  else
    std::snprintf(text, sizeof text, "%.1f GB", megabytes / 1024);
  return text;
}

std::string MemoryShortfall(int64_t need, const MemoryAllowance& allowance) {
  if (need <= allowance.bytes) return "";
  return "about " + MemorySize(need) + ", more than the " + MemorySize(allowance.bytes) + " that " +
         allowance.limit + " allows";
}
