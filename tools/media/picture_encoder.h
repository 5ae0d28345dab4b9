// Picture formats written through libav (PNG, TIFF, JPEG, WebP, PPM, TGA):
// one picture encoded into the bytes of its file.
#pragma once

#include <cstdint>
#include <string>

#include "tools/common/atomic_file.h"
#include "tools/media/libav.h"
#include "tools/picture/picture.h"

class PictureEncoder {
 public:
  // The encoder for `codec` (AV_CODEC_ID_PNG, _TIFF, _MJPEG, ...) at width x
  // height; false with a reason.
  bool Open(AVCodecID codec, int32_t width, int32_t height, std::string* error);
  // Encodes `picture`, the one picture an encoder is opened for; the file's
  // bytes are then bytes().
  bool Encode(const Picture& picture, std::string* error);
  ByteSpan bytes() const { return {packet_->data, size_t(packet_->size)}; }

 private:
  CodecContext encoder_;
  Frame frame_{av_frame_alloc()};
  Packet packet_{av_packet_alloc()};
  Scaler scaler_;
};
