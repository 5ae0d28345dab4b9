#include "tools/media/libav.h"

#include <cstring>
#include <mutex>

namespace {

struct SideLog {
  std::string last;
  std::string sizeRefusal;  // "Picture size WxH exceeds ...", which later lines hide
  std::string part;         // a line logged in parts, up to its line end
};

std::mutex logMutex;
SideLog sideLogs[2];

LibavSide SideOf(void* context) {
  if (context == nullptr) return LibavSide::kOutput;
  const AVClass* type = *static_cast<AVClass**>(context);
  if (type == nullptr) return LibavSide::kOutput;
  // Helpers (image checks, ...) log for the context they work for.
  if (type->parent_log_context_offset != 0) {
    void* parent =
        *reinterpret_cast<void**>(static_cast<uint8_t*>(context) + type->parent_log_context_offset);
    if (parent != nullptr) return SideOf(parent);
  }
  const AVClassCategory category =
      type->get_category != nullptr ? type->get_category(context) : type->category;
  return category == AV_CLASS_CATEGORY_DEMUXER || category == AV_CLASS_CATEGORY_DECODER ||
                 category == AV_CLASS_CATEGORY_INPUT
             ? LibavSide::kInput
             : LibavSide::kOutput;
}

void KeepErrors(void* context, int level, const char* format, va_list arguments) {
  if (level > AV_LOG_ERROR) return;
  char line[512];
  int prefix = 0;  // no "[png @ 0x55d0...]": addresses change from run to run
  av_log_format_line2(context, level, format, arguments, line, sizeof line, &prefix);
  std::lock_guard<std::mutex> lock(logMutex);
  SideLog& log = sideLogs[int(SideOf(context))];
  log.part += line;
  if (log.part.empty() || log.part.back() != '\n') return;
  std::string text;
  text.swap(log.part);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  if (text.empty()) return;
  log.last = text;
  if (text.rfind("Picture size ", 0) == 0) log.sizeRefusal = text;
}

}  // namespace

void CaptureLibavLog() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(KeepErrors); });
}

void ClearLibavLog(LibavSide side) {
  std::lock_guard<std::mutex> lock(logMutex);
  sideLogs[int(side)].last.clear();
  sideLogs[int(side)].sizeRefusal.clear();
}

std::string LastLibavSizeRefusal(LibavSide side) {
  std::lock_guard<std::mutex> lock(logMutex);
  return sideLogs[int(side)].sizeRefusal;
}

std::string LibavReason(int code, LibavSide side) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  std::string reason = text;
  std::lock_guard<std::mutex> lock(logMutex);
  std::string& last = sideLogs[int(side)].last;
  if (!last.empty() && last.find(reason) == std::string::npos) reason += ": " + last;
  last.clear();
  return reason;
}

std::string FileUrl(const std::string& path) { return "file:" + path; }
