#include "tools/session/host_session.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "host/vft32.h"

namespace {

// The messages of the session whose call into its module runs on this
// thread. MessageProc carries nothing that leads back to the session, but a
// module shows its texts only from within a call, on the caller's thread.
thread_local std::vector<std::string>* shownTo = nullptr;

// Sends what the module shows to `messages` for one call.
class MessagesDuringCall {
 public:
  explicit MessagesDuringCall(std::vector<std::string>* messages) : previous_(shownTo) {
    shownTo = messages;
  }
  ~MessagesDuringCall() { shownTo = previous_; }
  MessagesDuringCall(const MessagesDuringCall&) = delete;
  MessagesDuringCall& operator=(const MessagesDuringCall&) = delete;

 private:
  std::vector<std::string>* previous_;
};

// The MessageProc every record of ours carries. A text shown outside a
// session's call (a record of ours passed to the module directly) has no
// session to go to and is dropped.
int32_t WINAPI CollectHostMessage(int32_t /*kind*/, int32_t /*arg2*/, const char* text,
                                  int32_t /*arg4*/) {
  if (shownTo == nullptr) return 1;
  // No exception may pass back through the module: without the memory to
  // keep it, the text is lost.
  try {
    shownTo->emplace_back(text != nullptr ? text : "");
  } catch (const std::bad_alloc&) {
  }
  return 1;
}

}  // namespace

HostSession::~HostSession() { vft32FreeKeySeq(&sequence_); }

std::vector<std::string> HostSession::TakeMessages() const {
  std::vector<std::string> taken;
  taken.swap(messages_);
  return taken;
}

std::string HostSession::TakeLastMessage() const {
  const std::vector<std::string> shown = TakeMessages();
  return shown.empty() ? std::string() : shown.back();
}

bool HostSession::RendersFrames() const {
  return sequence_.count > 0 && sequence_.keys[0].params->mode == 0;
}

int32_t HostSession::Act(ActionRecord* record) const {
  MessagesDuringCall collecting(&messages_);
  return module_.action(0, record);
}

int32_t HostSession::Ask(int32_t selector, void* record) const {
  MessagesDuringCall collecting(&messages_);
  return module_.getInfo(0, 0, selector, record);
}

ActionRecord HostSession::MakeRecord(int32_t action) const {
  ActionRecord record;
  std::memset(&record, 0, sizeof record);
  record.action = action;
  record.keyCount = uint32_t(sequence_.count);
  record.keySeq = const_cast<KeySequence*>(&sequence_);
  record.messageProc = CollectHostMessage;
  return record;
}

size_t FirstKeyOutOfOrder(const std::vector<KeySpec>& keys) {
  for (size_t i = 1; i < keys.size(); ++i)
    if (keys[i].position <= keys[i - 1].position) return i;
  return keys.size();
}

bool HostSession::SetKeys(const std::vector<KeySpec>& keys, std::string* error) {
  if (keys.empty()) {
    *error = "at least one key is needed";
    return false;
  }
  if (FirstKeyOutOfOrder(keys) < keys.size()) {
    *error = "key positions must ascend";
    return false;
  }
  KeySequence fresh{};
  if (!vft32NewKeySeq(&fresh, int32_t(keys.size()), nullptr, sizeof(KeyParams))) {
    *error = "out of memory for the key sequence";
    return false;
  }
  Ask(VFI_DEFAULTKEYS, &fresh);
  for (size_t i = 0; i < keys.size(); ++i) {
    fresh.keys[i].position = keys[i].position;
    if (keys[i].params) *fresh.keys[i].params = *keys[i].params;
  }
  fresh.extent = keys.back().position;

  // The module swaps in its own duplicate and releases our key array; the
  // parameter blocks it leaves behind are ours to release.
  std::vector<KeyParams*> ours;
  for (int32_t i = 0; i < fresh.count; ++i) ours.push_back(fresh.keys[i].params);
  ActionRecord record = MakeRecord(VFA_SETKEYS);
  record.keySeq = &fresh;
  record.keyCount = uint32_t(fresh.count);
  if (Act(&record) != VF_OK) {
    vft32FreeKeySeq(&fresh);
    const std::string shown = TakeLastMessage();
    *error = shown.empty() ? "the module refused the keys" : shown;
    return false;
  }
  for (KeyParams* params : ours) vft32FreeParams(params);
  vft32FreeKeySeq(&sequence_);
  sequence_ = fresh;
  return true;
}

int32_t HostSession::HeldPosition(int32_t position) const {
  if (sequence_.count <= 0) return position;
  return std::clamp(position, sequence_.keys[0].position,
                    sequence_.keys[sequence_.count - 1].position);
}

int32_t HostSession::GetParams(int32_t position, KeyParams* out) const {
  ActionRecord record = MakeRecord(VFA_GETPARAMS);
  record.position = position;
  record.paramsOut = out;
  return Act(&record);
}

int32_t HostSession::SameOption(int32_t position, const KeyParams& params) const {
  ActionRecord record = MakeRecord(VFA_SAMEOPTION);
  record.position = position;
  record.compareArg = const_cast<KeyParams*>(&params);
  return Act(&record);
}

HostSession::Film HostSession::MakeFilm(const Picture& source, int32_t frames, bool useOwnKeys) {
  Film film;
  BITMAPINFOHEADER header = source.header();
  std::vector<uint8_t> filmBits(source.bits.size() * size_t(frames));
  film.params.assign(size_t(frames), KeyParams{-1, -1});
  film.positions.assign(size_t(frames), -1);
  FilmRequest request{};
  request.frameCount = frames;
  request.bitmapInfo = &header;
  request.keySeq = useOwnKeys ? &sequence_ : nullptr;
  request.srcBits = source.bits.data();
  request.filmBits = filmBits.data();
  request.paramsOut = film.params.data();
  request.positionsOut = film.positions.data();
  film.result = Ask(VFI_MAKEFILM, &request);
  for (int32_t i = 0; i < frames; ++i) {
    Picture frame = source;
    auto begin = filmBits.begin() + std::ptrdiff_t(source.bits.size() * size_t(i));
    std::copy(begin, begin + std::ptrdiff_t(source.bits.size()), frame.bits.begin());
    film.frames.push_back(std::move(frame));
  }
  return film;
}

RenderJob::~RenderJob() {
  if (instance_ != nullptr) End();
}

int32_t RenderJob::Begin() {
  ActionRecord record = session_.MakeRecord(VFA_BEGIN);
  record.bitmapInfo = &geometry_;
  const int32_t result = session_.Act(&record);
  if (result == VF_OK) instance_ = record.instance;
  return result;
}

int32_t RenderJob::Render(int32_t position, const uint8_t* src, uint8_t* dst, int32_t action) {
  ActionRecord record = session_.MakeRecord(action);
  record.position = position;
  record.bitmapInfo = &geometry_;
  record.srcBits = const_cast<uint8_t*>(src);
  record.dstBits = dst;
  record.instance = instance_;
  return session_.Act(&record);
}

int32_t RenderJob::End() {
  ActionRecord record = session_.MakeRecord(VFA_END);
  record.instance = instance_;
  const int32_t result = session_.Act(&record);
  if (result == VF_OK) instance_ = nullptr;
  return result;
}

int32_t RenderPicture(const HostSession& session, const Picture& source, int32_t position,
                      Picture* out) {
  // A frame of its own for the result: the module is never handed the same
  // frame as source and destination.
  *out = Picture::Blank(source.width, source.height, source.bitsPerPixel);
  RenderJob job(session, source.header());
  int32_t result = job.Begin();
  if (result == VF_OK) result = job.Render(position, source.bits.data(), out->bits.data());
  // Keys that render no frames: the picture passes as it is.
  if (result != VF_OK && !session.RendersFrames())
    std::copy(source.bits.begin(), source.bits.end(), out->bits.begin());
  return result;
}
