#include "tools/media/libav.h"

#include <cctype>

#include "tools/common/memory_budget.h"

namespace {

// What libav logged beyond the text of `status` in `reason` (LibavReason).
std::string LoggedPart(int status, const std::string& reason) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(status, text, sizeof text);
  const std::string plain = text;
  if (reason.size() <= plain.size() + 2 || reason.compare(0, plain.size(), plain) != 0) return "";
  return reason.substr(plain.size() + 2);
}

bool SpeaksOfMemory(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text.find("alloc") != std::string::npos || text.find("memory") != std::string::npos;
}

}  // namespace

std::string OutOfMemoryHint(int status, const std::string& reason) {
  if (status != AVERROR_EXTERNAL && status != AVERROR(ENOMEM) && status != AVERROR(EAGAIN))
    return "";
  // A library that said why it failed, and not that memory ran out, has
  // given the reason.
  const std::string logged = LoggedPart(status, reason);
  if (status != AVERROR(ENOMEM) && !logged.empty() && !SpeaksOfMemory(logged)) return "";
  const MemoryAllowance memory = AvailableMemory();
  if (memory.bytes == INT64_MAX || memory.limit == "physical memory")
    return "; it may have run out of memory";
  return "; it may have run out of memory under " + memory.limit;
}

std::string ReasonWithMemoryHint(int status, LibavSide side) {
  const std::string reason = LibavReason(status, side);
  return reason + OutOfMemoryHint(status, reason);
}

std::string FileUrl(const std::string& path) { return "file:" + path; }
