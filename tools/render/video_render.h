// Rendering a clip or a picture sequence in one process: libav demuxes and
// decodes it straight into the plug-ins' frames, our render jobs run the
// module over every frame (render_pipeline.h), and libav encodes the
// results into a clip (the input's sound and subtitles copied as they are)
// or a sequence of pictures. Frame i is rendered at key position i.
#pragma once

#include <string>

#include "tools/module/plugin_module.h"
#include "tools/render/render_options.h"

// Renders the whole clip or sequence `options.input` into `options.output`.
// The output (and the log) appear only on success; false with a one-line
// reason.
bool RenderVideo(const PluginModule& module, const RenderOptions& options, std::string* error);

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
