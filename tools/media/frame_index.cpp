#include "tools/media/frame_index.h"

#include <algorithm>

#include "tools/media/libav_log.h"

bool FrameIndex::Scan(const std::string& path, int videoIndex, std::string* error) {
  packets_.clear();
  byPts_.clear();
  usable_ = false;
  AVFormatContext* context = nullptr;
  int status = avformat_open_input(&context, FileUrl(path).c_str(), nullptr, nullptr);
  if (status < 0 && status != AVERROR(ENOMEM)) return true;
  FormatInput owner(context);
  Packet packet(av_packet_alloc());
  if (status >= 0 && !packet) status = AVERROR(ENOMEM);
  bool timed = true;
  while (status >= 0) {
    status = av_read_frame(context, packet.get());
    if (status >= 0 && packet->stream_index == videoIndex) {
      const bool shown = !(packet->flags & AV_PKT_FLAG_DISCARD);
      packets_.push_back({packet->pts, packet->dts, (packet->flags & AV_PKT_FLAG_KEY) != 0, shown});
      // Two frames at one time could not be told apart.
      if (packet->pts == AV_NOPTS_VALUE || !byPts_.emplace(packet->pts, packets_.size() - 1).second)
        timed = false;
    }
    av_packet_unref(packet.get());
  }
  if (status == AVERROR(ENOMEM)) {
    *error = path + ": reading its frames' times: " + LibavReason(status, LibavSide::kInput);
    return false;
  }
  usable_ = timed && !packets_.empty();
  return true;
}

bool FrameIndex::Locate(int64_t position, Start* start) const {
  if (!usable_ || position < 0) return false;
  std::vector<int64_t> shown;
  shown.reserve(packets_.size());
  for (const PacketEntry& entry : packets_)
    if (entry.shown) shown.push_back(entry.pts);
  if (position >= int64_t(shown.size())) return false;
  std::nth_element(shown.begin(), shown.begin() + position, shown.end());
  const int64_t firstPts = shown[size_t(position)];
  // The last key frame at or before the frame such that every packet
  // stored before it is shown before the frame: an open GOP's leading
  // frames come after their key frame but are shown before it.
  int64_t latestBefore = INT64_MIN;
  bool found = false;
  for (size_t i = 0; i < packets_.size(); ++i) {
    const PacketEntry& entry = packets_[i];
    if (entry.key && entry.pts <= firstPts && latestBefore < firstPts) {
      *start = Start{firstPts, entry.pts, entry.dts, i};
      found = true;
    }
    latestBefore = std::max(latestBefore, entry.pts);
  }
  return found;
}

int64_t FrameIndex::PacketAt(int64_t pts) const {
  const auto found = byPts_.find(pts);
  return found == byPts_.end() ? -1 : int64_t(found->second);
}
