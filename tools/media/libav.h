// What the media layer shares about FFmpeg's libraries: owners that free
// what libav allocates, and its log turned into the reason of our one-line
// messages (libav_log.h).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "tools/media/libav_log.h"

struct FormatInputCloser {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecContextFreer {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFreer {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ScalerFreer {
  void operator()(SwsContext* scaler) const { sws_freeContext(scaler); }
};
using FormatInput = std::unique_ptr<AVFormatContext, FormatInputCloser>;
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFreer>;
using Frame = std::unique_ptr<AVFrame, FrameFreer>;
using Packet = std::unique_ptr<AVPacket, PacketFreer>;
using Scaler = std::unique_ptr<SwsContext, ScalerFreer>;

// For a failure that memory running out can cause (an external library's
// "generic error", threads that could not start) with `reason`
// (LibavReason's for it) saying nothing else: "; it may have run out of
// memory", and under what limit when one is set; else empty.
std::string OutOfMemoryHint(int status, const std::string& reason);

// LibavReason's reason for `status`, with OutOfMemoryHint's hint after it.
std::string ReasonWithMemoryHint(int status, LibavSide side);

// ffmpeg reads a name with a colon as a protocol; "file:" keeps every local
// path a path.
std::string FileUrl(const std::string& path);

// Whether `id` is one of `ids`.
inline bool IsOneOf(AVCodecID id, std::initializer_list<AVCodecID> ids) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}
