#include "tools/media/range_packet_gate.h"

#include <algorithm>

namespace {

constexpr AVRational kTimeBase{1, AV_TIME_BASE};

}  // namespace

bool RangePacketGate::Hold(const AVPacket* packet, AVRational timeBase) {
  const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
  if (stamp != AV_NOPTS_VALUE) lastPacketTime_ = av_rescale_q(stamp, timeBase, kTimeBase);
  Packet copy(av_packet_clone(packet));
  if (!copy) return false;
  held_.emplace_back(lastPacketTime_, std::move(copy));
  return true;
}

void RangePacketGate::DropBefore(int64_t time) { passFrom_ = std::max(passFrom_, time); }

void RangePacketGate::StartAt(int64_t time) { passFrom_ = time; }

void RangePacketGate::PassBefore(int64_t time) { passBefore_ = std::max(passBefore_, time); }

bool RangePacketGate::EndAt(int64_t time, const Sink& sink) {
  passBefore_ = time;
  const bool released = Release(sink);
  held_.clear();
  return released;
}

bool RangePacketGate::Release(const Sink& sink) {
  for (auto held = held_.begin(); held != held_.end();) {
    if (held->first < passFrom_) {
      held = held_.erase(held);
    } else if (held->first < passBefore_) {
      if (!sink(held->second.get())) return false;
      held = held_.erase(held);
    } else {
      ++held;
    }
  }
  return true;
}
