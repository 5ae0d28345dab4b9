// The packets of the other streams (sound, subtitles) of a range of a
// clip's frames. Each goes with the frames of its time: those from the
// range's first frame to the frame after its last, so that pieces of a clip
// rendered by ranges that meet share none and miss none. A packet is held
// until the frames around it tell where it belongs.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <utility>

#include "tools/media/libav.h"

class RangePacketGate {
 public:
  // Takes a packet that passes; false when it cannot keep it (memory ran
  // out).
  using Sink = std::function<bool(AVPacket*)>;

  // Holds a copy of `packet`, its time in `timeBase` (one without a time
  // stamp takes the time of the packet before); false when memory runs out.
  bool Hold(const AVPacket* packet, AVRational timeBase);
  // Times are in AV_TIME_BASE units. Packets before `time` belong to frames
  // before the range and are dropped.
  void DropBefore(int64_t time);
  // The range's first frame is at `time`: packets before it are dropped.
  void StartAt(int64_t time);
  // The frames before `time` are read: packets before it pass.
  void PassBefore(int64_t time);
  // The range ends at `time`: packets before it pass, the rest never will.
  // A packet that lasts past it is said to end there, so that the piece
  // lasts as long as its frames and the next one is laid right after it.
  bool EndAt(int64_t time, const Sink& sink);
  // Hands the packets that pass to `sink` and drops those that never will;
  // false when the sink fails.
  bool Release(const Sink& sink);

 private:
  struct Held {
    int64_t time;  // AV_TIME_BASE units
    AVRational timeBase;
    Packet packet;
  };

  // Whether `held` lasts past the frames read while the range's end is not
  // known yet.
  bool LastsPastFramesRead(const Held& held) const;

  // By time: those before `passFrom_` are dropped, those before
  // `passBefore_` passed.
  std::deque<Held> held_;
  int64_t endTime_ = INT64_MAX;
  int64_t passFrom_ = INT64_MIN, passBefore_ = INT64_MIN;
  int64_t lastPacketTime_ = INT64_MIN;
};
