#include "tools/media/decode_damage.h"

#include "tools/common/atomic_file.h"
#include "tools/media/libav_compat.h"

namespace {

// At most this many damaged frames are named one by one; a clip damaged
// throughout would otherwise bury everything else.
constexpr size_t kDamageWarningsShown = 10;

// The kinds of damage the decoder's flags tell of, or empty.
std::string FlaggedDamage(const AVFrame* frame) {
  std::string damage;
  auto add = [&damage](const std::string& what) { damage += (damage.empty() ? "" : "; ") + what; };
  if (frame->decode_error_flags & FF_DECODE_ERROR_INVALID_BITSTREAM) add("invalid bitstream");
  if (frame->decode_error_flags & FF_DECODE_ERROR_MISSING_REFERENCE)
    add("a frame it refers to is missing");
  if (frame->decode_error_flags & FF_DECODE_ERROR_CONCEALMENT_ACTIVE)
    add("parts of it were concealed");
  if (frame->decode_error_flags & FF_DECODE_ERROR_DECODE_SLICES) add("slices were lost");
  if ((frame->flags & AV_FRAME_FLAG_CORRUPT) && frame->decode_error_flags == 0) add("incomplete");
  return damage;
}

}  // namespace

std::string FrameDamage(const AVFrame* frame, DecoderLog* log, int64_t packetsSent) {
  const std::string damage = FlaggedDamage(frame);
  // Errors for packets that gave no frame of their own count for the next.
  const int64_t carried = PacketOrdinalOf(frame);
  const int64_t ordinal = carried > 0 ? carried : packetsSent;
  const LibavErrorTally errors = log->TakeErrors(ordinal);
  // The decoder's own words say most; the flags only what kind of damage.
  return errors.count > 0 ? errors.newest : damage;
}

void DecodeDamage::Warn(const std::string& warning) {
  ++frames_;
  if (warnings_.size() < kDamageWarningsShown) warnings_.push_back(warning);
}

bool DecodeDamage::AcceptFrame(const std::string& damage, const std::string& where,
                               std::string* error) {
  if (damage.empty()) return true;
  if (refuse_) {
    *error = where + ": damaged data (" + damage + ")";
    return false;
  }
  Warn(where + ": damaged data, rendered as the decoder concealed it (" + damage + ")");
  return true;
}

// A packet the decoder rejects as invalid data is damage like a frame it
// conceals: ffmpeg goes on without it, and so does a clip here, unless
// damage is refused.
bool DecodeDamage::TakesRejectedData(int status) const {
  return !refuse_ && status == AVERROR_INVALIDDATA;
}

// The decoder answers for its packets in order: what it rejected came
// before the next frame to come out.
void DecodeDamage::NoteRejectedData(const std::string& input, int64_t nextFrame,
                                    const std::string& reason) {
  Warn(input + ": damaged data before frame " + std::to_string(nextFrame) +
       " left out: the decoder rejected it (" + reason + ")");
}

// A clip that cannot be read on for invalid data (cut in the middle of a
// packet) ends there, as ffmpeg ends it: its frames so far are rendered.
// So does one whose index gives a packet a size libav will not allocate
// (a damaged sample-size entry): libav says it is out of memory, but no
// allocation failed, so even where damage is refused it is named as damage.
// Where an allocation did fail, the output veto says so, and the failure is
// memory's.
bool DecodeDamage::AcceptReadFailure(const std::string& where, int status, std::string* error) {
  const std::string reason = LibavReason(status, LibavSide::kInput);
  const bool sizeRefused = status == AVERROR(ENOMEM) && OutputVetoReason() == nullptr;
  const std::string damage =
      sizeRefused ? "damaged data, a packet size libav would not allocate: " + reason : reason;
  if (refuse_ || (status != AVERROR_INVALIDDATA && !sizeRefused)) {
    const std::string hint = sizeRefused ? "" : OutOfMemoryHint(status, reason);
    *error = where + ": cannot read the file (" + damage + hint + ")";
    return false;
  }
  readFailure_ = damage;
  return true;
}
