// Video in a build without libav (the Windows and cross builds): refused.
#include "tools/render/video_render.h"

bool RenderVideo(const PluginModule&, const RenderOptions&, std::string* error) {
  *error = "video is not supported in this build (it has no libav)";
  return false;
}

std::string VideoOutputRefusal(const std::string&) { return ""; }

int DefaultRenderJobs() { return 1; }

// No sequence is read at a frame rate of its own: every rate is refused.
bool ParseFrameRate(const std::string&, int*, int*) { return false; }
