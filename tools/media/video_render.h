// Rendering a video clip: ffmpeg decodes it into raw frames on a pipe, our
// render jobs run the module over every frame, and a second ffmpeg encodes
// the results. Frame i is rendered at key position i.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/module/plugin_module.h"
#include "tools/session/host_session.h"

struct VideoRenderOptions {
  std::string input;
  std::string output;
  // Empty: two keys with the module's defaults, on the first and last frame.
  std::vector<KeySpec> keys;
  int jobs = 1;               // parallel render jobs
  bool showProgress = false;  // the progress line on standard error
  bool terminal = false;      // standard error is a terminal
  bool copyAudio = true;      // else the output has no sound
  std::string videoCodec;     // empty: ffmpeg's choice for the container
  std::string pixelFormat;    // empty: yuv420p, or the codec's own choice when one is named
  std::string paramsLog;      // optional: the parameters of every frame, as a table
};

// What ffprobe tells about a clip's first video stream.
struct VideoInfo {
  int32_t width = 0;
  int32_t height = 0;
  std::string frameRate = "25";  // as ffmpeg writes it: "30000/1001"
  int64_t frameCount = -1;       // an estimate; -1 when unknown
};

// Asks ffprobe; false with a one-line reason.
bool ProbeVideo(const std::string& path, VideoInfo* info, std::string* error);

// Renders the whole clip. The output (and the log) appear only on success;
// false with a one-line reason.
bool RenderVideo(const PluginModule& module, const VideoRenderOptions& options, std::string* error);

// One render job per processor core.
int DefaultRenderJobs();

// Lets Ctrl-C and SIGTERM end a video render cleanly: children stopped,
// partial output removed.
void InstallInterruptHandlers();
