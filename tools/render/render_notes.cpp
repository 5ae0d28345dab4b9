#include "tools/render/render_notes.h"

#include <cmath>
#include <cstdio>

extern "C" {
#include <libavutil/display.h>
}

#include "tools/media/libav_compat.h"

namespace {

// Said once the render is done, below the progress line: each damaged
// frame that was rendered as the decoder concealed it, up to a few, and how
// many there were in all when more.
void WarnOfDamagedFrames(const MediaInput& input) {
  for (const std::string& warning : input.damageWarnings())
    std::fprintf(stderr, "vfhost: warning: %s\n", warning.c_str());
  const int64_t damaged = input.damagedFrames();
  if (damaged > int64_t(input.damageWarnings().size()))
    std::fprintf(stderr,
                 "vfhost: warning: %s: %lld damaged frames in all (--strict refuses such "
                 "clips)\n",
                 input.name().c_str(), static_cast<long long>(damaged));
}

// How far players are to turn the input's frames, in degrees clockwise
// (0 to 359); 0 when the input says nothing.
int ClockwiseRotation(const AVStream* stream) {
  const int32_t* matrix = StreamDisplayMatrix(stream);
  if (matrix == nullptr) return 0;
  const double anticlockwise = av_display_rotation_get(matrix);
  if (std::isnan(anticlockwise)) return 0;
  return ((-int(std::lround(anticlockwise))) % 360 + 360) % 360;
}

// The frames are rendered as stored; an output that cannot carry the
// rotation shows them so, and the user hears it rather than finds out.
void NoteDroppedRotation(const MediaInput& input, const FrameSink& sink,
                         const std::string& output) {
  const int rotation = ClockwiseRotation(input.videoStream());
  if (rotation == 0 || sink.keepsRotation()) return;
  std::fprintf(stderr,
               "vfhost: note: %s asks players to turn its frames %d degrees clockwise; %s cannot "
               "say so and shows them as stored (MP4 and MOV outputs keep the rotation)\n",
               input.name().c_str(), rotation, output.c_str());
}

void NoteSkippedPackets(const MediaInput& input) {
  for (const std::string& note : input.sideStreamNotes())
    std::fprintf(stderr, "vfhost: note: %s\n", note.c_str());
}

void NoteLeftOutStreams(const FrameSink& sink) {
  for (const std::string& note : sink.leftOut())
    std::fprintf(stderr, "vfhost: note: %s\n", note.c_str());
}

// A container that announces no frame count (Matroska) still announces its
// duration: a clip cut short ends well before it. Two frames' time is
// allowed for how containers count the last frame's.
void NoteClipEndedEarly(const MediaInput& input, int64_t came) {
  const int64_t unread = input.unreadDuration();
  const AVRational rate = input.frameRate();
  const int64_t twoFrames = av_rescale_q(2, av_inv_q(rate), AVRational{1, AV_TIME_BASE});
  if (input.announcedFrames() >= 0 || !input.readFailure().empty() || unread <= twoFrames) return;
  const double announced = double(input.format()->duration) / AV_TIME_BASE;
  std::fprintf(stderr,
               "vfhost: note: %s: its packets end %.2f s before the %.2f s its container "
               "announces: the file may be cut short; its %lld frames were rendered\n",
               input.name().c_str(), double(unread) / AV_TIME_BASE, announced,
               static_cast<long long>(came));
}

// A clip cut short still renders what it holds; the user hears how much,
// and why reading stopped when it did not simply end.
void NoteMissingFrames(const MediaInput& input, const SequenceSelection& frames,
                       int64_t framesWritten) {
  if (!input.gapNote().empty()) std::fprintf(stderr, "vfhost: note: %s\n", input.gapNote().c_str());
  const std::string damaged = input.damageNote();
  if (!damaged.empty()) std::fprintf(stderr, "vfhost: note: %s\n", damaged.c_str());
  if (input.stoppedAtRangeEnd()) return;
  const int64_t announced = input.announcedFrames() - input.packetsLeftOut();
  const int64_t came = input.isSequence() ? framesWritten : input.framesDecoded();
  const std::string& failure = input.readFailure();
  const std::string why = failure.empty() ? "" : " (it could not be read on: " + failure + ")";
  if (announced > came) {
    std::fprintf(stderr,
                 "vfhost: note: %s: %lld of the %lld frames its container announces came%s\n",
                 input.name().c_str(), static_cast<long long>(came),
                 static_cast<long long>(announced), why.c_str());
  } else if (!failure.empty()) {
    std::fprintf(stderr,
                 "vfhost: warning: %s: could not be read past frame %lld (%s); the frames before "
                 "it were rendered\n",
                 input.name().c_str(), static_cast<long long>(came), failure.c_str());
  }
  NoteClipEndedEarly(input, came);
  if (frames.rangeEnd != INT64_MAX && !input.isSequence() && came < frames.rangeEnd)
    std::fprintf(
        stderr, "vfhost: note: %s ends at frame %lld, before the end of --range %lld:%lld\n",
        input.name().c_str(), static_cast<long long>(came - 1),
        static_cast<long long>(frames.rangeFirst), static_cast<long long>(frames.rangeEnd));
}

}  // namespace

void PrintRenderNotes(const MediaInput& input, const FrameSink& sink, const RenderOptions& options,
                      int64_t framesWritten) {
  WarnOfDamagedFrames(input);
  NoteSkippedPackets(input);
  NoteMissingFrames(input, options.read.frames, framesWritten);
  NoteDroppedRotation(input, sink, options.output);
  NoteLeftOutStreams(sink);
}
