/*
 * StreamName labels a stream for the notes. LeaveOutUnreadStreams marks the streams the demuxer is
 * to discard. SideStreamDamage counts skipped packets per stream index and keeps the frame and
 * reason of the first one.
 */
#include "tools/media/side_streams.h"

std::string StreamName(const AVFormatContext* format, int index) {
  const AVCodecParameters* parameters = format->streams[index]->codecpar;
  // av_get_media_type_string returns null for a type it cannot name, and such a type is called
  // "other".
  const char* type = av_get_media_type_string(parameters->codec_type);
  return std::string(type != nullptr ? type : "other") + " stream " + std::to_string(index) + " (" +
         avcodec_get_name(parameters->codec_id) + ")";
}

void LeaveOutUnreadStreams(AVFormatContext* format, int videoIndex, const ReadOptions& options) {
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    AVStream* stream = format->streams[i];
    const AVMediaType type = stream->codecpar->codec_type;
    const bool read = int(i) == videoIndex || (type == AVMEDIA_TYPE_AUDIO && options.readsAudio) ||
                      (type == AVMEDIA_TYPE_SUBTITLE && options.readsSubtitles);
    // With videoIndex -1 no index matches the video stream, so only sound and subtitle streams can
    // be discarded, and the video and any other streams stay for the video stream still to be
    // chosen.
    const bool known =
        videoIndex >= 0 || type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_SUBTITLE;
    if (!read && known) stream->discard = AVDISCARD_ALL;
  }
}

void SideStreamDamage::NoteSkipped(int index, int64_t nextFrame, const std::string& reason) {
  Skipped& skipped = skipped_[index];
  // The first skip of a stream records where and why; later skips only add to the count.
  if (skipped.packets++ == 0) {
    skipped.firstBeforeFrame = nextFrame;
    skipped.reason = reason;
  }
}

std::vector<std::string> SideStreamDamage::Notes(const AVFormatContext* format,
                                                 const std::string& input) const {
  std::vector<std::string> notes;
  // The map is ordered by index, so the notes come in stream order.
  for (const auto& [index, skipped] : skipped_)
    notes.push_back(input + ": " + StreamName(format, index) + ": " +
                    std::to_string(skipped.packets) +
                    (skipped.packets == 1 ? " packet" : " packets") +
                    " that could not be read skipped, the first before frame " +
                    std::to_string(skipped.firstBeforeFrame) + " (damaged data: " + skipped.reason +
                    "); the picture goes on");
  return notes;
}
