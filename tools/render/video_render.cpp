#include "tools/render/video_render.h"

#include <algorithm>
#include <cstdlib>

extern "C" {
#include <libavutil/parseutils.h>
}

#include "tools/common/sequence_names.h"
#include "tools/media/container_rules.h"
#include "tools/media/media_input.h"
#include "tools/render/frame_sinks.h"
#include "tools/render/job_budget.h"
#include "tools/render/render_pipeline.h"

namespace {

// Why a range holds none of the input's frames, or empty.
std::string EmptyRange(const MediaInput& input, const ReadOptions& read) {
  if (!read.ranged() || input.framesToRead() != 0) return "";
  return input.name() + ": no frame at positions " + std::to_string(read.frames.rangeFirst) +
         " to " + std::to_string(read.frames.rangeEnd - 1) + " (it has " +
         std::to_string(input.frameCount()) + " frames)";
}

// The position of the last frame to be read, as far as the input tells;
// -1 when unknown.
int64_t LastPositionToRead(const MediaInput& input, const ReadOptions& read) {
  if (input.frameCount() < 0) return -1;
  return std::min(read.frames.rangeEnd, input.frameCount()) - 1;
}

}  // namespace

bool RenderVideo(const PluginModule& module, const RenderOptions& options, std::string* error) {
  // SVT-AV1 writes its own log to standard error, a page of it at its
  // default level: held to warnings and errors, unless the user says
  // otherwise. Set before any thread of ours or libav's could read it.
  setenv("SVT_LOG", "2", 0);
  // A clip whose frames would not fit the memory at hand even with one job
  // is refused from its header.
  MediaLimits limits = options.limits;
  limits.framesHeld = kFramesPerSlot * (1 + kSlotsBesideJobs);
  limits.memory = AvailableMemory();
  // Sound and subtitles go only into a clip, and only when the user keeps
  // them.
  ReadOptions read = options.read;
  const bool intoClip = !IsSequencePattern(options.output);
  read.readsAudio = intoClip && options.clip.copyAudio;
  read.readsSubtitles = intoClip && options.clip.copySubtitles;
  auto input = MediaInput::Open(options.input, limits, error, read);
  if (!input) return false;
  const int jobs =
      JobsWithinBudget(options.jobs, input->decoder()->width, input->decoder()->height, limits);
  // Default keys span the clip: its frame count must be known; so must a
  // range's, for the progress line.
  if ((options.keys.empty() || options.showProgress) && !input->CountFrames(error)) return false;
  *error = EmptyRange(*input, options.read);
  if (!error->empty()) return false;
  // An output sequence's numbers are checked before anything is written.
  if (IsSequencePattern(options.output) && !input->CountFrames(error)) return false;
  *error = OutputNumbersRefusal(options, *input, LastPositionToRead(*input, options.read));
  if (!error->empty()) return false;
  VideoRenderer renderer(module, options, jobs, *input);
  return renderer.Run(error);
}

std::string VideoOutputRefusal(const std::string& output) {
  return IsSequencePattern(output) ? "" : MultiFileContainerRefusal(output);
}

int DefaultRenderJobs() { return 1; }

bool ParseFrameRate(const std::string& text, int* num, int* den) {
  AVRational rate{0, 1};
  if (av_parse_video_rate(&rate, text.c_str()) < 0 || rate.num <= 0 || rate.den <= 0) return false;
  *num = rate.num;
  *den = rate.den;
  return true;
}
