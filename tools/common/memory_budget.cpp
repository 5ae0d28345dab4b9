#include "tools/common/memory_budget.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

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

// The value of `key` in a "key value" file (memory.stat), or 0.
int64_t StatIn(const std::string& path, const std::string& key) {
  std::ifstream file(path);
  std::string name;
  long long value = 0;
  while (file >> name >> value)
    if (name == key) return value;
  return 0;
}

// The files of a control group's memory, in the two versions of the
// interface: its limit, its use, and the page cache within that use, which
// the kernel gives back before it runs out.
struct GroupFiles {
  const char* folder;  // under the mount point
  const char* limit;
  const char* usage;
  const char* cache;  // its key in memory.stat
};
constexpr GroupFiles kUnifiedGroup = {"", "memory.max", "memory.current", "file"};
constexpr GroupFiles kMemoryGroup = {"/memory", "memory.limit_in_bytes", "memory.usage_in_bytes",
                                     "total_cache"};
// The first version writes "no limit" as a number near 2^63.
constexpr int64_t kNoGroupLimit = int64_t(1) << 60;

#endif

}  // namespace

int64_t ControlGroupRoom(const std::string& groupsText, const std::string& mountPoint) {
#ifdef _WIN32
  (void)groupsText;
  (void)mountPoint;
  return -1;
#else
  // "N:memory:/path" names the memory group of the first version; "0::/path"
  // the group of the unified one.
  std::istringstream lines(groupsText);
  std::string line, group;
  const GroupFiles* files = nullptr;
  while (std::getline(lines, line)) {
    const size_t first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const bool memory = ("," + controllers + ",").find(",memory,") != std::string::npos;
    if (memory || (controllers.empty() && files == nullptr)) {
      group = line.substr(second + 1);
      files = memory ? &kMemoryGroup : &kUnifiedGroup;
    }
  }
  if (files == nullptr) return -1;
  // The group and every group above it limit the process.
  int64_t room = -1;
  for (;;) {
    while (!group.empty() && group.back() == '/') group.pop_back();
    const std::string dir = mountPoint + files->folder + group + "/";
    const int64_t limit = NumberIn(dir + files->limit);
    if (limit >= 0 && limit < kNoGroupLimit) {
      const int64_t used = std::max<int64_t>(0, NumberIn(dir + files->usage)) -
                           StatIn(dir + "memory.stat", files->cache);
      const int64_t left = std::max<int64_t>(0, limit - std::max<int64_t>(0, used));
      room = room < 0 ? left : std::min(room, left);
    }
    if (group.empty()) break;
    group = group.substr(0, group.find_last_of('/'));
  }
  return room;
#endif
}

namespace {

#ifndef _WIN32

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
                {controlGroup, "the control group's memory limit"},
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
  std::ifstream groups("/proc/self/cgroup");
  std::stringstream groupsText;
  groupsText << groups.rdbuf();
  return LeastAllowance(physical, ControlGroupRoom(groupsText.str(), "/sys/fs/cgroup"),
                        AddressSpaceRoom());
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
