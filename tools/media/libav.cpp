#include "tools/media/libav.h"

#include "tools/common/memory_budget.h"

std::string OutOfMemoryHint(int status) {
  if (status != AVERROR_EXTERNAL && status != AVERROR(ENOMEM) && status != AVERROR(EAGAIN))
    return "";
  const MemoryAllowance memory = AvailableMemory();
  if (memory.bytes == INT64_MAX || memory.limit == "physical memory")
    return "; it may have run out of memory";
  return "; it may have run out of memory under " + memory.limit;
}

std::string FileUrl(const std::string& path) { return "file:" + path; }
