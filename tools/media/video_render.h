// Rendering a clip or a picture sequence in one process: libav demuxes and
// decodes it straight into the plug-ins' frames, our render jobs run the
// module over every frame, and libav encodes the results into a clip (the
// input's sound and subtitles copied as they are) or a sequence of
// pictures. Frame i is rendered at key position i.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/media/media_limits.h"
#include "tools/module/plugin_module.h"
#include "tools/session/host_session.h"

struct VideoRenderOptions {
  std::string input;   // a clip, or a sequence pattern (in_%04d.png)
  std::string output;  // a clip, or a sequence pattern
  // Empty: two keys with the module's defaults, on the first and last frame.
  std::vector<KeySpec> keys;
  int jobs = 1;               // parallel render jobs
  bool showProgress = false;  // the progress line on standard error
  bool terminal = false;      // standard error is a terminal
  bool copyAudio = true;      // else the output has no sound
  bool copySubtitles = true;  // else it has no subtitles
  std::string videoCodec;     // empty: the container's usual codec
  std::string pixelFormat;    // empty: yuv420p, or the codec's own choice when one is named
  // Options of the encoder (--encoder-option KEY=VALUE), in order.
  std::vector<std::pair<std::string, std::string>> encoderOptions;
  std::string paramsLog;  // optional: the parameters of every frame, as a table
  MediaLimits limits;
  // The input's frames rendered, by position in the whole input: first to
  // end - 1, each at its own position and time.
  int64_t rangeFirst = 0;
  int64_t rangeEnd = INT64_MAX;
  // An input sequence's first number (and the output sequence's first
  // number); -1: the input sequence's lowest, or 0 for an output sequence
  // made from a clip.
  int startNumber = -1;
  int frameRateNum = 0, frameRateDen = 1;  // an input sequence's; 0: 25 per second
  bool allowGaps = false;                  // an input sequence may miss files
};

// Renders the whole clip or sequence. The output (and the log) appear only
// on success; false with a one-line reason.
bool RenderVideo(const PluginModule& module, const VideoRenderOptions& options, std::string* error);

// Empty when `output` names a video file or sequence vfhost can write as a
// whole or not at all; else why it refuses it.
std::string VideoOutputRefusal(const std::string& output);

// The default number of render jobs. Rendering takes a small part of a
// frame's time next to decoding and encoding, which have threads of their
// own, so more jobs only add threads and frames in flight.
int DefaultRenderJobs();

// A frame rate as libav reads one ("24", "30000/1001", "29.97", "ntsc");
// false when `text` is none.
bool ParseFrameRate(const std::string& text, int* num, int* den);
