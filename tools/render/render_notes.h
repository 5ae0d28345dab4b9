// What a video render says once it is done, below the progress line:
// damaged frames rendered as concealed, frames that did not come, a
// rotation the output cannot keep, streams and descriptions left out.
#pragma once

#include <cstdint>

#include "tools/media/media_input.h"
#include "tools/render/frame_sinks.h"
#include "tools/render/render_options.h"

// The notes and warnings of a render of `input` into `sink` that wrote
// `framesWritten` frames, on standard error.
void PrintRenderNotes(const MediaInput& input, const FrameSink& sink, const RenderOptions& options,
                      int64_t framesWritten);
