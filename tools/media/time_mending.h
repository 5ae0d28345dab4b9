// Time stamps out of order or out of line, mended as they are written: a
// copied stream's packets as ffmpeg mends them when it copies, a video
// frame far from the frames beside it put back between them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/media/libav.h"

// The packets of copied streams, each stream's time stamps kept rising as
// the muxer needs them.
class CopiedTimes {
 public:
  // `strict`: the container takes no two packets of a stream at one time
  // (it does not allow AVFMT_TS_NONSTRICT).
  explicit CopiedTimes(bool strict = true) : strict_(strict) {}
  // Mends `packet`'s time stamps (in its output stream's time base) for
  // input stream `index` when they do not rise; remembers them.
  void Mend(int index, AVPacket* packet);
  // A packet of input stream `index` the muxer rejected as damaged and that
  // was left out.
  void NoteRejected(int index, const std::string& reason);
  // A note for each stream with packets mended or left out, naming the
  // output `name` and the input's stream as `streamName` gives it.
  template <typename NameOf>
  std::vector<std::string> Notes(const std::string& name, NameOf streamName) const {
    std::vector<std::string> notes;
    for (const auto& [index, stream] : streams_) {
      const std::string note = NoteOf(stream);
      if (!note.empty()) notes.push_back(name + ": " + streamName(index) + ": " + note);
    }
    return notes;
  }

 private:
  struct Stream {
    int64_t lastDts = AV_NOPTS_VALUE;
    int64_t mended = 0, rejected = 0;
    std::string rejection;  // the first one's reason
  };
  static std::string NoteOf(const Stream& stream);

  bool strict_;
  std::map<int, Stream> streams_;
};

// Whether `time` lies more than `far` after (or before) both the time before
// it and the time after it: one damaged time stamp, not a jump of the
// whole time line, which the time after it would follow.
bool FarOutOfLine(int64_t before, int64_t time, int64_t after, int64_t far);
