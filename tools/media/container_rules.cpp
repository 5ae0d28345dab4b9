#include "tools/media/container_rules.h"

#include <cstring>

#include "tools/media/image_io.h"
#include "tools/media/libav_compat.h"

namespace {

bool Named(const AVOutputFormat* container, const char* name) {
  return std::strcmp(container->name, name) == 0;
}

// The muxer that writes the files of `container`: HLS writes MPEG-TS
// segments.
const AVOutputFormat* FileMuxer(const AVOutputFormat* container) {
  if (Named(container, "hls")) {
    const AVOutputFormat* segments = av_guess_format("mpegts", nullptr, nullptr);
    if (segments != nullptr) return segments;
  }
  return container;
}

// Whether the muxer of `muxer` can set up a further stream of
// `parameters` beside the ones it has. Some answer from a list of their
// codecs; others (Ogg, MPEG-TS, MXF, YUV4MPEG, and MOV for FLAC, which it
// lists) only when they set up, so a trial copy of the muxer with the same
// streams is set up, writing into memory. (The MPEG-PS muxer checks only as
// it writes its header; libav's message then names the codecs it takes.)
// False when the trial ran out of memory.
bool ContainerTakes(const AVFormatContext* muxer, const AVCodecParameters* parameters,
                    bool* takes) {
  const AVOutputFormat* container = FileMuxer(muxer->oformat);
  *takes = false;
  if (avformat_query_codec(container, parameters->codec_id, FF_COMPLIANCE_NORMAL) == 0) return true;
  AVFormatContext* trial = nullptr;
  int status = avformat_alloc_output_context2(&trial, container, nullptr, nullptr);
  if (status >= 0) status = avio_open_dyn_buf(&trial->pb);
  for (unsigned i = 0; i <= muxer->nb_streams && status >= 0; ++i) {
    AVStream* stream = avformat_new_stream(trial, nullptr);
    const AVCodecParameters* from =
        i < muxer->nb_streams ? muxer->streams[i]->codecpar : parameters;
    status = stream == nullptr ? AVERROR(ENOMEM) : avcodec_parameters_copy(stream->codecpar, from);
    if (status >= 0) {
      stream->codecpar->codec_tag = 0;
      stream->time_base =
          i < muxer->nb_streams ? muxer->streams[i]->time_base : AVRational{1, 1000};
    }
  }
  if (status >= 0) {
    status = avformat_init_output(trial, nullptr);
    *takes = status >= 0;  // the muxer's answer
    if (status != AVERROR(ENOMEM)) status = 0;
  }
  if (trial != nullptr && trial->pb != nullptr) {
    uint8_t* written = nullptr;
    avio_close_dyn_buf(trial->pb, &written);
    av_free(written);
    trial->pb = nullptr;
  }
  avformat_free_context(trial);
  return status >= 0;
}

// The sound MPEG-TS carries as sound; anything else it writes as private
// data, which players do not play.
bool MpegTsCarriesAsSound(AVCodecID id) {
  return IsOneOf(id, {AV_CODEC_ID_MP1, AV_CODEC_ID_MP2, AV_CODEC_ID_MP3, AV_CODEC_ID_AAC,
                      AV_CODEC_ID_AAC_LATM, AV_CODEC_ID_AC3, AV_CODEC_ID_EAC3, AV_CODEC_ID_DTS,
                      AV_CODEC_ID_TRUEHD, AV_CODEC_ID_OPUS, AV_CODEC_ID_S302M});
}

// What HLS, which takes WebVTT subtitles only, says to a stream of them.
std::string HlsSubtitleProblem(AVCodecID id, int subtitlesCopied) {
  if (id != AV_CODEC_ID_WEBVTT) return "HLS takes WebVTT subtitles only";
  if (subtitlesCopied > 0) return "HLS takes one subtitle stream";
  return "";
}

bool IsMpegProgramStream(const AVOutputFormat* container) {
  for (const char* name : {"mpeg", "vob", "dvd", "svcd", "vcd"})
    if (Named(container, name)) return true;
  return false;
}

// What `container` is known to do wrong with a stream of `parameters`, or
// empty.
std::string KnownCarriageProblem(const AVOutputFormat* container,
                                 const AVCodecParameters* parameters) {
  const AVCodecID id = parameters->codec_id;
  const bool sound = parameters->codec_type == AVMEDIA_TYPE_AUDIO;
  if (Named(container, "mpegts")) {
    if (sound && !MpegTsCarriesAsSound(id))
      return "the mpegts container would carry it as a data stream, which players do not play";
    if (!sound && !IsOneOf(id, {AV_CODEC_ID_DVB_SUBTITLE, AV_CODEC_ID_DVB_TELETEXT}))
      return "the mpegts container would carry it as a data stream, which players do not show";
  }
  // The MPEG program stream muxers take these sounds only, and say so
  // only as they write the header.
  if (sound && IsMpegProgramStream(container) &&
      !IsOneOf(id, {AV_CODEC_ID_MP1, AV_CODEC_ID_MP2, AV_CODEC_ID_MP3, AV_CODEC_ID_AC3,
                    AV_CODEC_ID_DTS, AV_CODEC_ID_PCM_S16BE, AV_CODEC_ID_PCM_DVD}))
    return std::string("the ") + container->name +
           " container cannot hold it: it takes mp1, mp2, mp3, ac3, dts and 16-bit PCM sound";
  // AVI keeps no FLAC stream header: the decoder cannot read what it holds.
  if (Named(container, "avi") && id == AV_CODEC_ID_FLAC)
    return "the avi container would hold it without the header its decoder needs";
  return "";
}

// The muxers that open files of their own only through io_open and rename
// none: they can be handed temporary names.
bool WritesThroughIoOpen(const AVOutputFormat* container) { return Named(container, "hls"); }

}  // namespace

bool CountsFrames(const AVOutputFormat* container) {
  return (container->flags & AVFMT_NOTIMESTAMPS) ||
         std::strcmp(container->name, "yuv4mpegpipe") == 0;
}

// The time base the encoder counts in. Frames keep the input's time stamps
// where the codec and the container take its time base. MPEG-1 and MPEG-2
// store a frame rate, AVI counts frames (and holds the frame before for a
// tick without one) and containers that count frames write the encoder's
// clock as the frame rate: there each frame goes to the nearest tick of
// the frame rate. MPEG-4 part 2 counts in at most 16 bits: a 60 kHz clock
// is fine enough for every frame rate in use.
AVRational EncoderTimeBase(const AVOutputFormat* container, const AVCodec* codec, AVRational input,
                           AVRational rate) {
  if (std::strcmp(container->name, "avi") == 0 || CountsFrames(container) ||
      codec->id == AV_CODEC_ID_MPEG1VIDEO || codec->id == AV_CODEC_ID_MPEG2VIDEO)
    return av_inv_q(rate);
  if (codec->id == AV_CODEC_ID_MPEG4 && input.den > 65535) return AVRational{1, 60000};
  return input;
}

AVRational RateTheEncoderHolds(const AVCodec* codec, AVRational rate) {
  const AVRational* rates = SupportedFrameRates(codec);
  if (rates != nullptr && rates[0].num != 0) return rates[av_find_nearest_q_idx(rate, rates)];
  if (codec->id == AV_CODEC_ID_MPEG4) {
    AVRational reduced{0, 1};
    av_reduce(&reduced.num, &reduced.den, rate.num, rate.den, 65535);
    if (reduced.num > 0 && reduced.den > 0) return reduced;
  }
  return rate;
}

std::string MultiFileContainerRefusal(const std::string& name) {
  const AVOutputFormat* container = av_guess_format(nullptr, name.c_str(), nullptr);
  if (container == nullptr || !(container->flags & AVFMT_NOFILE) || WritesThroughIoOpen(container))
    return "";
  if (std::strcmp(container->name, "image2") == 0)
    return name + ": a video becomes pictures only as a sequence, named with a frame number " +
           "(out_%04d.png), in a format vfhost writes (" + WritablePictureExtensions() + ")";
  return name + ": vfhost does not write the " + container->name +
         " format: it writes and renames files of its own, which could not be moved into place " +
         "together or removed on a failure; render to one file (.mkv, .mp4, .ts) or to HLS " +
         "(.m3u8)";
}

bool KeepsRotation(const AVOutputFormat* container) {
  for (const char* name : {"mov", "mp4", "3gp", "3g2", "psp", "ipod", "ismv", "f4v"})
    if (std::strcmp(container->name, name) == 0) return true;
  return false;
}

bool FindCarriageProblem(const AVFormatContext* muxer, const AVCodecParameters* parameters,
                         int subtitlesCopied, std::string* problem) {
  if (Named(muxer->oformat, "hls") && parameters->codec_type != AVMEDIA_TYPE_AUDIO) {
    *problem = HlsSubtitleProblem(parameters->codec_id, subtitlesCopied);
    return true;
  }
  *problem = KnownCarriageProblem(FileMuxer(muxer->oformat), parameters);
  if (!problem->empty()) return true;
  bool takes = false;
  if (!ContainerTakes(muxer, parameters, &takes)) return false;
  if (!takes) *problem = "the " + std::string(muxer->oformat->name) + " container cannot hold it";
  return true;
}

std::string OtherContainerAdvice(const AVOutputFormat* container,
                                 const AVCodecParameters* parameters) {
  for (const char* extension : {".mkv", ".mov", ".nut"}) {
    const AVOutputFormat* other =
        av_guess_format(nullptr, (std::string("a") + extension).c_str(), nullptr);
    if (other == nullptr || Named(other, container->name)) continue;
    if (avformat_query_codec(other, parameters->codec_id, FF_COMPLIANCE_NORMAL) == 1 &&
        KnownCarriageProblem(other, parameters).empty())
      return std::string("choose another container, such as ") + extension;
  }
  return "choose another container";
}
