// The video encoder of a clip and how it is set up, from the user's
// --vcodec, --pix-fmt and --encoder-option and the container's usual codec.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tools/media/libav.h"
#include "tools/media/media_options.h"

// Whether `codec` encodes frames of `format`.
bool EncoderTakes(const AVCodec* codec, AVPixelFormat format);

// The encoder --vcodec names, else the usual one of `container` for the
// file `name`; false with a reason when there is none or the container
// cannot hold its video.
bool ChooseVideoEncoder(const AVOutputFormat* container, const std::string& name,
                        const ClipSettings& settings, const AVCodec** codec, std::string* error);

// --pix-fmt, else yuv420p (widely playable) for the container's codec and
// the codecs players take as 4:2:0, else what a named codec takes that
// loses least of 24-bit RGB.
bool ChoosePixelFormat(const AVCodec* codec, const ClipSettings& settings, AVPixelFormat* format,
                       std::string* error);

// Sets --encoder-option KEY=VALUE settings on an encoder before it opens;
// false with a reason for an option it does not have or a value it refuses.
bool SetEncoderOptions(AVCodecContext* encoder,
                       const std::vector<std::pair<std::string, std::string>>& settings,
                       std::string* error);

// Why width x height frames cannot be encoded by `codec` as `format` (the
// colour planes of subsampled formats need even sizes); empty when they can.
std::string OddSizeRefusal(const AVCodec* codec, AVPixelFormat format, int width, int height);
