#include "tools/media/libav_log.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <new>

namespace {

struct SideLog {
  std::string last;
  std::string part;  // a line logged in parts, up to its line end
};

// Guards everything below and every DecoderLog's errors and refused size.
std::mutex logMutex;
SideLog sideLogs[2];
// The decoder logs alive, by number.
std::map<int64_t, DecoderLog*> decoderLogs;

// A packet label holds the decoder log's number in its upper bits and the
// packet's ordinal in its lower ones.
constexpr int kOrdinalBits = 40;
constexpr uint64_t kOrdinalMask = (uint64_t(1) << kOrdinalBits) - 1;
static_assert(sizeof(void*) == sizeof(uint64_t), "packet labels travel as pointers");

int64_t OrdinalOf(uint64_t label) { return int64_t(label & kOrdinalMask); }

const AVClass* ClassOf(void* context) {
  return context == nullptr ? nullptr : *static_cast<AVClass**>(context);
}

// The context a helper logs for, else the context itself.
void* LoggingOwner(void* context) {
  const AVClass* type = ClassOf(context);
  if (type == nullptr || type->parent_log_context_offset == 0) return context;
  void* parent =
      *reinterpret_cast<void**>(static_cast<uint8_t*>(context) + type->parent_log_context_offset);
  return parent != nullptr ? LoggingOwner(parent) : context;
}

// The label of the packet the decoder logging through `context` works on;
// 0 for other contexts and unlabelled decoders (those that probe streams).
uint64_t PacketLabelOf(void* context) {
  void* owner = LoggingOwner(context);
  const AVClass* type = ClassOf(owner);
  if (type == nullptr || type != avcodec_get_class()) return 0;
  const auto* codec = static_cast<const AVCodecContext*>(owner);
  if (codec->codec == nullptr || !av_codec_is_decoder(codec->codec)) return 0;
  return reinterpret_cast<uint64_t>(codec->opaque);
}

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

// libav's advice to use ffmpeg's -strict option, which vfhost does not
// have: "..., add '-strict -2' if you want to use it." loses its second half.
void DropStrictAdvice(std::string* text) {
  const size_t advice = text->find(", add '-strict");
  if (advice == std::string::npos) return;
  const std::string end = "use it";
  const size_t over = text->find(end, advice);
  text->erase(advice, over == std::string::npos ? std::string::npos : over + end.size() - advice);
}

// libav's picture size check (av_image_check_size2) logs the size it
// refuses through a context of its own, for the decoder that asked; the
// decoder itself forgets the size. The size is taken from the check's
// arguments, where its format says they are two unsigned numbers.
bool IsSizeCheck(void* context, const char* format) {
  const AVClass* type = ClassOf(context);
  return type != nullptr && type->class_name != nullptr &&
         std::strcmp(type->class_name, "IMGUTILS") == 0 &&
         std::strncmp(format, "Picture size %ux%u ", 19) == 0;
}

}  // namespace

// What the log callback keeps in the decoder logs, with logMutex held.
struct DecoderLogKeeper {
  // The log of the labelled decoder logging through `context`, or null.
  static DecoderLog* LogOf(uint64_t label) {
    if (label == 0) return nullptr;
    const auto found = decoderLogs.find(int64_t(label >> kOrdinalBits));
    return found == decoderLogs.end() ? nullptr : found->second;
  }
  static void KeepRefusedSize(uint64_t label, unsigned width, unsigned height) {
    if (DecoderLog* log = LogOf(label)) log->refusedSize_ = std::make_pair(width, height);
  }
  static void KeepError(uint64_t label, const std::string& text) {
    if (DecoderLog* log = LogOf(label)) {
      LibavErrorTally& errors = log->errors_[OrdinalOf(label)];
      ++errors.count;
      errors.newest = text;
    }
  }
};

namespace {

void KeepRefusedSize(void* context, const char* format, va_list arguments) {
  if (!IsSizeCheck(context, format)) return;
  const uint64_t label = PacketLabelOf(context);
  if (label == 0) return;
  va_list copy;
  va_copy(copy, arguments);
  const unsigned width = va_arg(copy, unsigned);
  const unsigned height = va_arg(copy, unsigned);
  va_end(copy);
  std::lock_guard<std::mutex> lock(logMutex);
  DecoderLogKeeper::KeepRefusedSize(label, width, height);
}

// A line longer than a message can carry (a 120 kB option value quoted
// back) keeps its start, and its end of line, so that it still counts.
std::string FittedLine(const char* line, int length, const char* format) {
  constexpr size_t kKept = 120;
  std::string text = line;
  if (length < 0 || size_t(length) <= kKept) return text;
  text.resize(std::min(text.size(), kKept));
  text += "...";
  const size_t formatLength = std::strlen(format);
  if (formatLength > 0 && format[formatLength - 1] == '\n') text += '\n';
  return text;
}

void KeepErrorLine(void* context, int level, const char* format, va_list arguments) {
  KeepRefusedSize(context, format, arguments);
  char line[512];
  int prefix = 0;  // no "[png @ 0x55d0...]": addresses change from run to run
  const int length =
      av_log_format_line2(context, level, format, arguments, line, sizeof line, &prefix);
  const std::string fitted = FittedLine(line, length, format);
  std::lock_guard<std::mutex> lock(logMutex);
  SideLog& log = sideLogs[int(SideOf(context))];
  log.part += fitted;
  if (log.part.empty() || log.part.back() != '\n') return;
  std::string text;
  text.swap(log.part);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  if (text.empty()) return;
  DropStrictAdvice(&text);
  log.last = text;
  DecoderLogKeeper::KeepError(PacketLabelOf(context), text);
}

// libav's log callback, on any of its threads: no exception may leave it.
// Out of memory, the line is not kept; the failing call says so itself.
void KeepErrors(void* context, int level, const char* format, va_list arguments) {
  if (level > AV_LOG_ERROR) return;
  try {
    KeepErrorLine(context, level, format, arguments);
  } catch (const std::bad_alloc&) {
  }
}

int64_t NewDecoderLogNumber() {
  static std::atomic<int64_t> next{1};
  return next++;
}

}  // namespace

void CaptureLibavLog() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(KeepErrors); });
}

void ClearLibavLog(LibavSide side) {
  std::lock_guard<std::mutex> lock(logMutex);
  sideLogs[int(side)].last.clear();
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

std::string LibavLoggedReason(int code, LibavSide side) {
  {
    std::lock_guard<std::mutex> lock(logMutex);
    std::string& last = sideLogs[int(side)].last;
    if (!last.empty()) {
      std::string reason;
      reason.swap(last);
      return reason;
    }
  }
  return LibavReason(code, side);
}

DecoderLog::DecoderLog() : number_(NewDecoderLogNumber()) {
  std::lock_guard<std::mutex> lock(logMutex);
  decoderLogs[number_] = this;
}

DecoderLog::~DecoderLog() {
  std::lock_guard<std::mutex> lock(logMutex);
  decoderLogs.erase(number_);
}

void DecoderLog::LabelNextPacket(AVCodecContext* decoder, int64_t ordinal) const {
  decoder->opaque = reinterpret_cast<void*>(uint64_t(number_) << kOrdinalBits |
                                            (uint64_t(ordinal) & kOrdinalMask));
}

LibavErrorTally DecoderLog::TakeErrors(int64_t upToOrdinal) {
  std::lock_guard<std::mutex> lock(logMutex);
  LibavErrorTally taken;
  const int64_t last = OrdinalOf(uint64_t(upToOrdinal));
  auto at = errors_.begin();
  while (at != errors_.end() && at->first <= last) {
    taken.count += at->second.count;
    taken.newest = at->second.newest;
    at = errors_.erase(at);
  }
  return taken;
}

void DecoderLog::ForgetEarliestErrors() {
  std::lock_guard<std::mutex> lock(logMutex);
  if (!errors_.empty()) errors_.erase(errors_.begin());
}

bool DecoderLog::RefusedSize(int64_t* width, int64_t* height) const {
  std::lock_guard<std::mutex> lock(logMutex);
  if (!refusedSize_) return false;
  *width = refusedSize_->first;
  *height = refusedSize_->second;
  return true;
}
