// Our 24-bit bottom-up frames converted to and from libav's pixel formats,
// the same way on the reading and the writing side: between YUV and RGB
// with the YUV side's matrix and range, both ways alike, so that a frame's
// colours survive the round trip.
#pragma once

#include "tools/media/libav.h"
#include "tools/picture/picture.h"

// The conversion flags of every frame we convert: ffmpeg's own default, so
// that a frame comes out as ffmpeg gives it.
constexpr int kScalerFlags = SWS_BICUBIC;

// YUV pixel formats, and those that are full range by their name (yuvj*).
bool IsYuv(AVPixelFormat format);
bool IsFullRangeYuv(AVPixelFormat format);

// The colour description of a clip's frames as they were decoded.
struct FrameColours {
  AVColorSpace space = AVCOL_SPC_UNSPECIFIED;
  AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
  bool yuv = false;  // decoded from YUV (else from RGB)
  AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
};

// A converter of width x height frames from `from` to `to` with ffmpeg's
// flags; between YUV and RGB, with the YUV side's matrix and range, the
// same both ways. Null when libav cannot make it.
Scaler NewScaler(int width, int height, AVPixelFormat from, AVPixelFormat to, AVColorSpace space,
                 bool yuvFullRange);

// Our bottom-up picture into `frame`, through `scaler`; a picture without
// room behind it is read from a copy that has it. False when the
// conversion fails.
bool ConvertInto(SwsContext* scaler, const Picture& given, AVFrame* frame);
