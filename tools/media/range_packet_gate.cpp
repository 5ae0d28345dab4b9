/*
 * Packets wait in held_ in the order Hold receives them, each with its time in AV_TIME_BASE units.
 * The lower bound passFrom_ rises through DropBefore or is set outright by StartAt, and
 * passBefore_ only rises through PassBefore. Release drops, hands on or keeps each packet against
 * those bounds, and EndAt fixes the end, releases a last time and then discards the rest.
 */
#include "tools/media/range_packet_gate.h"

#include <algorithm>

namespace {

constexpr AVRational kTimeBase{1, AV_TIME_BASE};

}  // namespace

bool RangePacketGate::Hold(const AVPacket* packet, AVRational timeBase) {
  const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
  // A packet with neither stamp keeps lastPacketTime_, the time of the packet before, so it stays
  // in line behind that packet.
  if (stamp != AV_NOPTS_VALUE) lastPacketTime_ = av_rescale_q(stamp, timeBase, kTimeBase);
  Packet copy(av_packet_clone(packet));
  if (!copy) return false;
  held_.push_back(Held{lastPacketTime_, timeBase, std::move(copy)});
  return true;
}

void RangePacketGate::DropBefore(int64_t time) { passFrom_ = std::max(passFrom_, time); }

void RangePacketGate::StartAt(int64_t time) { passFrom_ = time; }

void RangePacketGate::PassBefore(int64_t time) { passBefore_ = std::max(passBefore_, time); }

bool RangePacketGate::EndAt(int64_t time, const Sink& sink) {
  passBefore_ = time;
  endTime_ = time;
  const bool released = Release(sink);
  held_.clear();
  return released;
}

bool RangePacketGate::LastsPastFramesRead(const Held& held) const {
  // It waits only while the end is unknown and some frames have been read; a packet with no
  // duration has nothing to cut and never waits.
  if (endTime_ != INT64_MAX || passBefore_ == INT64_MAX) return false;
  const AVPacket* packet = held.packet.get();
  if (packet->duration <= 0) return false;
  const int64_t length = av_rescale_q(packet->duration, held.timeBase, kTimeBase);
  return held.time + length > passBefore_;
}

bool RangePacketGate::Release(const Sink& sink) {
  for (auto held = held_.begin(); held != held_.end();) {
    if (held->time < passFrom_) {
      held = held_.erase(held);
    } else if (held->time < passBefore_) {
      AVPacket* packet = held->packet.get();
      const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      // One that lasts past the frames read may last past the range's end,
      // where it must be cut short: it waits for the frames that tell, and
      // those after it wait with it, in order.
      if (LastsPastFramesRead(*held)) break;
      // Example: end 2 s with time base 1/1000 gives 2000; stamp 1900 with duration 500 is cut to
      // 100, and a stamp past the end gets duration 0.
      const int64_t end = av_rescale_q(endTime_, kTimeBase, held->timeBase);
      if (endTime_ != INT64_MAX && stamp != AV_NOPTS_VALUE && stamp + packet->duration > end)
        packet->duration = std::max<int64_t>(0, end - stamp);
      if (!sink(packet)) return false;
      held = held_.erase(held);
    } else {
      // Kept for a later release; the loop goes on, so a later packet with an earlier time can
      // still pass.
      ++held;
    }
  }
  return true;
}
