// Where a clip's frames are, from its packets alone: a read of the video
// stream's packets without decoding them (the container's index answers
// the seek), so that a range can start decoding at the key frame before
// its first frame instead of at the clip's start.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/media/libav.h"

class FrameIndex {
 public:
  // Reads the packets of stream `videoIndex` of the file `path`. False with
  // a reason only when memory runs out; a file that cannot be read leaves
  // the index unusable().
  bool Scan(const std::string& path, int videoIndex, std::string* error);
  // Whether every frame's time is known, so that frames can be found by it.
  bool usable() const { return usable_; }
  // The video packets read: the frames as CountFrames counts them.
  int64_t packets() const { return int64_t(packets_.size()); }

  // Where decoding starts for the frame at `position` (among the frames
  // the decoder shows, in their order): the key frame after which no frame
  // at or after `position` comes before it. False when there is no such
  // frame or no such key frame.
  struct Start {
    int64_t firstPts = AV_NOPTS_VALUE;  // the time stamp of the frame at `position`
    int64_t keyPts = AV_NOPTS_VALUE;    // the key frame decoding starts at
    int64_t keyDts = AV_NOPTS_VALUE;
    size_t keyPacket = 0;  // its place among the video packets
  };
  bool Locate(int64_t position, Start* start) const;
  // The place of the video packet with time stamp `pts` among the video
  // packets, or -1.
  int64_t PacketAt(int64_t pts) const;

 private:
  struct PacketEntry {
    int64_t pts = AV_NOPTS_VALUE;
    int64_t dts = AV_NOPTS_VALUE;
    bool key = false;
    bool shown = true;  // not left out by the container's edit list
  };
  std::vector<PacketEntry> packets_;  // in the order they are stored
  std::unordered_map<int64_t, size_t> byPts_;
  bool usable_ = false;
};
