// What the media layer shares about FFmpeg's libraries: owners that free
// what libav allocates, its error texts, and its log turned into the
// reason of our one-line messages instead of lines of its own on stderr.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <memory>
#include <string>

#include "tools/picture/picture.h"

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

// libav keeps its messages to itself from the first use of the media layer
// on; the newest error it logged is kept for our messages, one for each
// side, since the reading and the writing side run on threads of their own.
void CaptureLibavLog();
enum class LibavSide { kInput, kOutput };  // demuxers and decoders; the rest
// Forgets the logged error, before a step whose failure should quote only
// its own.
void ClearLibavLog(LibavSide side);

// A decoder that conceals damaged data (fills in what it could not decode)
// still returns the frame; its log is where it says so. With frame threads
// the log comes from whichever thread decodes a packet, frames ahead of the
// one returned, so each packet is labelled: the label, set as the decoder
// context's opaque value before the packet is sent, travels with it to the
// thread, and the errors logged for it are kept under it.
struct LibavErrorTally {
  int64_t count = 0;
  std::string newest;
};
// A number for each decoder whose packets are labelled.
int64_t NewDecoderNumber();
// The label of packet `ordinal` (from 1) of decoder `decoder`.
void* PacketLabel(int64_t decoder, int64_t ordinal);
// The errors logged for the decoder's packets up to `ordinal`, forgotten
// once taken.
LibavErrorTally TakeDecoderErrors(int64_t decoder, int64_t upToOrdinal);
// Forgets the errors logged for the decoder's earliest packet that has
// any, when it rejected that packet: frames come out in order, so the
// packets before it have had theirs taken with their frames.
void ForgetEarliestDecoderErrors(int64_t decoder);
void ForgetDecoderErrors(int64_t decoder);
// The picture size the decoder's size check last refused (libav's decoders
// refuse a size over their max_pixels and forget it); false when none.
// Forgotten once taken.
bool TakeRefusedSize(int64_t decoder, int64_t* width, int64_t* height);

// libav's reason for `code`: its error text, and the newest error it
// logged on `side` when that says more ("Invalid data found when
// processing input: IHDR after IDAT").
std::string LibavReason(int code, LibavSide side);

// For a failure that memory running out can cause (an external library's
// "generic error", threads that could not start): "; it may have run out of
// memory", and under what limit when one is set; else empty.
std::string OutOfMemoryHint(int status);

// ffmpeg reads a name with a colon as a protocol; "file:" keeps every local
// path a path.
std::string FileUrl(const std::string& path);

// The conversion flags of every frame we convert: ffmpeg's own default, so
// that a frame comes out as ffmpeg gives it.
constexpr int kScalerFlags = SWS_BICUBIC;
