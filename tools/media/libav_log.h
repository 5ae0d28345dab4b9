// libav's log, turned into the reasons of our one-line messages instead of
// lines of its own on standard error: the newest error it logged is kept,
// one for each side, since the reading and the writing side run on threads
// of their own; and what it logged about each decoder's packets is kept for
// the frames made from them.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

// libav keeps its messages to itself from the first use of the media layer
// on.
void CaptureLibavLog();
enum class LibavSide { kInput, kOutput };  // demuxers and decoders; the rest
// Forgets the logged error, before a step whose failure should quote only
// its own.
void ClearLibavLog(LibavSide side);

// libav's reason for `code`: its error text, and the newest error it
// logged on `side` when that says more ("Invalid data found when
// processing input: IHDR after IDAT").
std::string LibavReason(int code, LibavSide side);
// The newest error libav logged on `side`, else the text of `code`: for
// codes that say nothing true ("Operation not permitted" for a damaged
// header).
std::string LibavLoggedReason(int code, LibavSide side);

struct LibavErrorTally {
  int64_t count = 0;
  std::string newest;
};

// What libav logged about one decoder's packets. A decoder that conceals
// damaged data (fills in what it could not decode) still returns the frame;
// its log is where it says so. With frame threads the log comes from
// whichever thread decodes a packet, frames ahead of the one returned, so
// each packet is labelled: the label, set as the decoder context's opaque
// value before the packet is sent, travels with it to the thread, and names
// this log and the packet's ordinal.
//
// Where the state lives: each DecoderLog holds its own decoder's errors
// and refused size. libav has one log callback for the whole process, so
// the callback finds a log by its number in the list of the logs alive,
// kept in libav_log.cpp under the log's lock: that list and the two sides'
// newest errors are the media layer's only process-wide state. A log joins
// the list when made and leaves it when destroyed, which must be after its
// decoder is freed, when no thread of the decoder logs any longer.
class DecoderLog {
 public:
  DecoderLog();
  ~DecoderLog();
  DecoderLog(const DecoderLog&) = delete;
  DecoderLog& operator=(const DecoderLog&) = delete;

  // Labels packet `ordinal` (from 1), which is sent to `decoder` next.
  void LabelNextPacket(AVCodecContext* decoder, int64_t ordinal) const;
  // The errors logged for the packets up to `ordinal`, forgotten once taken.
  LibavErrorTally TakeErrors(int64_t upToOrdinal);
  // Forgets the errors logged for the earliest packet that has any, when
  // the decoder rejected that packet: frames come out in order, so the
  // packets before it have had theirs taken with their frames.
  void ForgetEarliestErrors();
  // The picture size the decoder's size check refused last (libav's
  // decoders refuse a size over their max_pixels and forget it); false
  // while it refused none.
  bool RefusedSize(int64_t* width, int64_t* height) const;

 private:
  friend struct DecoderLogKeeper;  // the log callback's side, libav_log.cpp

  const int64_t number_;
  std::map<int64_t, LibavErrorTally> errors_;               // by packet ordinal
  std::optional<std::pair<int64_t, int64_t>> refusedSize_;  // width, height
};
