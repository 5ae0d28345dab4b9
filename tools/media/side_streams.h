// The streams beside the picture a clip's reader meets: which of them are
// read at all, and the packets of theirs that could not be read and were
// skipped, so that their damage costs no picture.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/media/libav.h"
#include "tools/media/media_options.h"

// "audio stream 1 (aac)".
std::string StreamName(const AVFormatContext* format, int index);

// Tells the demuxer to skip the streams a render does not read: every
// stream but the video stream `videoIndex` and the sound and subtitles
// `options` read. Before the video stream is known (`videoIndex` -1) only
// the sound and subtitles not read.
void LeaveOutUnreadStreams(AVFormatContext* format, int videoIndex, const ReadOptions& options);

class SideStreamDamage {
 public:
  // A packet of stream `index` could not be read for `reason` and was
  // skipped before frame `nextFrame`.
  void NoteSkipped(int index, int64_t nextFrame, const std::string& reason);
  // A note for each stream with packets skipped, naming `input`; empty when
  // none were.
  std::vector<std::string> Notes(const AVFormatContext* format, const std::string& input) const;

 private:
  struct Skipped {
    int64_t packets = 0;
    int64_t firstBeforeFrame = 0;
    std::string reason;  // the first one's
  };
  std::map<int, Skipped> skipped_;
};
