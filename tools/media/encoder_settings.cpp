#include "tools/media/encoder_settings.h"

#include <algorithm>
#include <cstring>

#include "tools/media/libav_compat.h"

namespace {

// The codecs whose players (browsers, phones, televisions) take 4:2:0 and
// little else: a named encoder of them (libx264, libx265, libvpx-vp9,
// libaom-av1) would otherwise choose 4:4:4 or RGB for our RGB frames.
bool PlayedAsYuv420p(AVCodecID id) {
  return IsOneOf(
      id, {AV_CODEC_ID_H264, AV_CODEC_ID_HEVC, AV_CODEC_ID_VP8, AV_CODEC_ID_VP9, AV_CODEC_ID_AV1,
           AV_CODEC_ID_MPEG4, AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_THEORA});
}

// A value as a message quotes it: a long one by its start and its length.
std::string ShownValue(const std::string& value) {
  constexpr size_t kShown = 40;
  if (value.size() <= kShown) return value;
  return value.substr(0, kShown) + "... (" + std::to_string(value.size()) + " characters)";
}

}  // namespace

bool EncoderTakes(const AVCodec* codec, AVPixelFormat format) {
  const AVPixelFormat* formats = SupportedPixelFormats(codec);
  if (formats == nullptr) return true;
  for (const AVPixelFormat* at = formats; *at != AV_PIX_FMT_NONE; ++at)
    if (*at == format) return true;
  return false;
}

bool ChooseVideoEncoder(const AVOutputFormat* container, const std::string& name,
                        const ClipSettings& settings, const AVCodec** codec, std::string* error) {
  if (!settings.videoCodec.empty()) {
    *codec = avcodec_find_encoder_by_name(settings.videoCodec.c_str());
    if (*codec == nullptr || (*codec)->type != AVMEDIA_TYPE_VIDEO) {
      *error = "unknown video encoder \"" + settings.videoCodec + "\"";
      return false;
    }
  } else {
    const AVCodecID id =
        av_guess_codec(container, nullptr, name.c_str(), nullptr, AVMEDIA_TYPE_VIDEO);
    *codec = avcodec_find_encoder(id);
    if (*codec == nullptr) {
      *error = name + ": no video encoder for this container";
      return false;
    }
  }
  // Asked before the encoder starts, so the reason is the container's, not
  // a missing tag once the header is written.
  if (avformat_query_codec(container, (*codec)->id, FF_COMPLIANCE_NORMAL) == 0) {
    *error = name + ": the " + container->name + " container cannot hold " +
             avcodec_get_name((*codec)->id) + " video (choose another --vcodec or container)";
    return false;
  }
  return true;
}

bool ChoosePixelFormat(const AVCodec* codec, const ClipSettings& settings, AVPixelFormat* format,
                       std::string* error) {
  if (!settings.pixelFormat.empty()) {
    *format = av_get_pix_fmt(settings.pixelFormat.c_str());
    if (*format == AV_PIX_FMT_NONE) {
      *error = "unknown pixel format \"" + settings.pixelFormat + "\"";
      return false;
    }
    if (!EncoderTakes(codec, *format)) {
      *error = std::string("the ") + codec->name + " encoder does not take pixel format " +
               settings.pixelFormat;
      return false;
    }
    return true;
  }
  if ((settings.videoCodec.empty() || PlayedAsYuv420p(codec->id)) &&
      EncoderTakes(codec, AV_PIX_FMT_YUV420P)) {
    *format = AV_PIX_FMT_YUV420P;
    return true;
  }
  const AVPixelFormat* formats = SupportedPixelFormats(codec);
  *format = formats == nullptr
                ? AV_PIX_FMT_BGR24
                : avcodec_find_best_pix_fmt_of_list(formats, AV_PIX_FMT_BGR24, 0, nullptr);
  return true;
}

// Sets --encoder-option KEY=VALUE settings (any encoding option of the
// encoder or of encoders in general: crf, preset, b, g, ...; the frames'
// size and pixel format are no such option) on an encoder before it opens;
// the user's come last and win. libx265 writes its own log to standard
// error: held to warnings and errors, as libav holds the other libraries'
// through its own log.
bool SetEncoderOptions(AVCodecContext* encoder,
                       const std::vector<std::pair<std::string, std::string>>& settings,
                       std::string* error) {
  const char* name = encoder->codec->name;
  std::vector<std::pair<std::string, std::string>> options = settings;
  if (std::strcmp(name, "libx265") == 0) {
    auto given = std::find_if(options.begin(), options.end(),
                              [](const auto& option) { return option.first == "x265-params"; });
    if (given == options.end())
      options.emplace(options.begin(), "x265-params", "log-level=warning");
    else
      given->second = "log-level=warning:" + given->second;
  }
  for (const auto& [key, value] : options) {
    const AVOption* option = av_opt_find(encoder, key.c_str(), nullptr, 0, AV_OPT_SEARCH_CHILDREN);
    if (option == nullptr || (option->flags & AV_OPT_FLAG_ENCODING_PARAM) == 0) {
      *error = std::string("the ") + name + " encoder has no option \"" + key + "\"";
      return false;
    }
    const int set = av_opt_set(encoder, key.c_str(), value.c_str(), AV_OPT_SEARCH_CHILDREN);
    if (set < 0) {
      *error = std::string("the ") + name + " encoder's option " + key + " cannot be \"" +
               ShownValue(value) + "\" (" + LibavReason(set, LibavSide::kOutput) + ")";
      return false;
    }
  }
  return true;
}

// Subsampled colour planes cover two (or four) pixels each: some encoders
// (libx264, mpeg4) then take only sizes that divide evenly. Others (ffv1)
// keep the odd size.
std::string OddSizeRefusal(const AVCodec* codec, AVPixelFormat format, int width, int height) {
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
  if (descriptor == nullptr) return "";
  const int across = 1 << descriptor->log2_chroma_w, down = 1 << descriptor->log2_chroma_h;
  if (width % across == 0 && height % down == 0) return "";
  return std::to_string(width) + " x " + std::to_string(height) + " frames cannot be encoded by " +
         codec->name + " as " + descriptor->name +
         ": its colour planes need a width divisible by " + std::to_string(across) +
         " and a height divisible by " + std::to_string(down) +
         " (--pix-fmt yuv444p keeps every pixel)";
}
