// Where the libav versions vfhost builds with (FFmpeg 5.1 to 7.1) differ,
// each difference answered once, by the libraries' versions: newer ones
// deprecate what older ones offer in its place.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <cstring>

// avcodec_get_supported_config() replaces AVCodec's lists.
#define SUND_LIBAV_CODEC_CONFIG (LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(61, 13, 100))
// A stream's side data (rotation, ...) lives in its codec parameters.
#define SUND_LIBAV_CODED_SIDE_DATA (LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(60, 31, 100))
// A packet's opaque value reaches the frame decoded from it, which
// replaces the frame's packet position.
#define SUND_LIBAV_COPY_OPAQUE (LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(60, 3, 100))

// The pixel formats `codec` encodes, up to AV_PIX_FMT_NONE; null when it
// names none (it takes any).
inline const AVPixelFormat* SupportedPixelFormats(const AVCodec* codec) {
#if SUND_LIBAV_CODEC_CONFIG
  const void* formats = nullptr;
  if (avcodec_get_supported_config(nullptr, codec, AV_CODEC_CONFIG_PIX_FORMAT, 0, &formats,
                                   nullptr) < 0)
    return nullptr;
  return static_cast<const AVPixelFormat*>(formats);
#else
  return codec->pix_fmts;
#endif
}

// The frame rates `codec` encodes, up to {0, 0}; null when it names none
// (it takes any).
inline const AVRational* SupportedFrameRates(const AVCodec* codec) {
#if SUND_LIBAV_CODEC_CONFIG
  const void* rates = nullptr;
  if (avcodec_get_supported_config(nullptr, codec, AV_CODEC_CONFIG_FRAME_RATE, 0, &rates, nullptr) <
      0)
    return nullptr;
  return static_cast<const AVRational*>(rates);
#else
  return codec->supported_framerates;
#endif
}

// The display matrix of `stream` (how players turn its frames), or null.
inline const int32_t* StreamDisplayMatrix(const AVStream* stream) {
#if SUND_LIBAV_CODED_SIDE_DATA
  const AVPacketSideData* side =
      av_packet_side_data_get(stream->codecpar->coded_side_data,
                              stream->codecpar->nb_coded_side_data, AV_PKT_DATA_DISPLAYMATRIX);
  if (side == nullptr || side->size < 9 * sizeof(int32_t)) return nullptr;
  return reinterpret_cast<const int32_t*>(side->data);
#else
  size_t size = 0;
  const uint8_t* data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (data == nullptr || size < 9 * sizeof(int32_t)) return nullptr;
  return reinterpret_cast<const int32_t*>(data);
#endif
}

// Gives `to` the side data of `from` (rotation and other display hints)
// that it has no entry of its own for: what an encoder set stays. False
// when memory runs out.
inline bool CopyStreamSideData(const AVStream* from, AVStream* to) {
#if SUND_LIBAV_CODED_SIDE_DATA
  const AVCodecParameters* in = from->codecpar;
  AVCodecParameters* out = to->codecpar;
  for (int i = 0; i < in->nb_coded_side_data; ++i) {
    const AVPacketSideData& side = in->coded_side_data[i];
    if (av_packet_side_data_get(out->coded_side_data, out->nb_coded_side_data, side.type)) continue;
    AVPacketSideData* copy = av_packet_side_data_new(
        &out->coded_side_data, &out->nb_coded_side_data, side.type, side.size, 0);
    if (copy == nullptr) return false;
    std::memcpy(copy->data, side.data, side.size);
  }
#else
  for (int i = 0; i < from->nb_side_data; ++i) {
    const AVPacketSideData& side = from->side_data[i];
    if (av_stream_get_side_data(to, side.type, nullptr) != nullptr) continue;
    uint8_t* copy = av_stream_new_side_data(to, side.type, side.size);
    if (copy == nullptr) return false;
    std::memcpy(copy, side.data, side.size);
  }
#endif
  return true;
}

// A decoder's frames carry the ordinal of the packet they were decoded
// from (from 1): set on the packet before it is sent, read on the frame.
inline void CarryPacketOrdinals(AVCodecContext* decoder) {
#if SUND_LIBAV_COPY_OPAQUE
  decoder->flags |= AV_CODEC_FLAG_COPY_OPAQUE;
#else
  (void)decoder;
#endif
}

inline void SetPacketOrdinal(AVPacket* packet, int64_t ordinal) {
#if SUND_LIBAV_COPY_OPAQUE
  packet->opaque = reinterpret_cast<void*>(static_cast<intptr_t>(ordinal));
#else
  packet->pos = ordinal;  // the frame's pkt_pos
#endif
}

// 0 when the frame does not say.
inline int64_t PacketOrdinalOf(const AVFrame* frame) {
#if SUND_LIBAV_COPY_OPAQUE
  const int64_t ordinal = static_cast<int64_t>(reinterpret_cast<intptr_t>(frame->opaque));
#else
  const int64_t ordinal = frame->pkt_pos;
#endif
  return ordinal > 0 ? ordinal : 0;
}
