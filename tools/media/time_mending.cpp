#include "tools/media/time_mending.h"

#include <algorithm>

// As ffmpeg mends them when it copies: a decoding time after the
// presentation time is replaced by the middle one of the two and the time
// after the previous packet; a decoding time that does not rise is raised to
// the previous one (to just after it where the container takes no two at
// one time), the presentation time with it.
void CopiedTimes::Mend(int index, AVPacket* packet) {
  Stream& stream = streams_[index];
  const int64_t last = stream.lastDts;
  bool mended = false;
  if (packet->dts != AV_NOPTS_VALUE && packet->pts != AV_NOPTS_VALUE && packet->dts > packet->pts) {
    const int64_t next = last == AV_NOPTS_VALUE ? packet->pts : last + 1;
    const int64_t middle = packet->pts + packet->dts + next -
                           std::min({packet->pts, packet->dts, next}) -
                           std::max({packet->pts, packet->dts, next});
    packet->pts = packet->dts = middle;
    mended = true;
  }
  if (packet->dts != AV_NOPTS_VALUE && last != AV_NOPTS_VALUE) {
    const int64_t least = last + (strict_ ? 1 : 0);
    if (packet->dts < least) {
      if (packet->pts != AV_NOPTS_VALUE && packet->pts >= packet->dts)
        packet->pts = std::max(packet->pts, least);
      packet->dts = least;
      mended = true;
    }
  }
  if (mended) ++stream.mended;
  if (packet->dts != AV_NOPTS_VALUE) stream.lastDts = packet->dts;
}

void CopiedTimes::NoteRejected(int index, const std::string& reason) {
  Stream& stream = streams_[index];
  if (stream.rejected++ == 0) stream.rejection = reason;
}

std::string CopiedTimes::NoteOf(const Stream& stream) {
  std::string note;
  if (stream.mended > 0)
    note = std::to_string(stream.mended) + (stream.mended == 1 ? " time stamp" : " time stamps") +
           " out of order mended as ffmpeg mends them (raised to follow the packet before)";
  if (stream.rejected > 0)
    note += (note.empty() ? "" : "; ") + std::to_string(stream.rejected) +
            (stream.rejected == 1 ? " damaged packet" : " damaged packets") + " left out (" +
            stream.rejection + ")";
  return note;
}

bool FarOutOfLine(int64_t before, int64_t time, int64_t after, int64_t far) {
  if (before == AV_NOPTS_VALUE || time == AV_NOPTS_VALUE || after == AV_NOPTS_VALUE) return false;
  const bool ahead = time - before > far && time - after > far;
  const bool behind = before - time > far && after - time > far;
  return ahead || behind;
}
