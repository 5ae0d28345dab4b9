#include "tools/media/media_output.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "tools/common/file_identity.h"
#include "tools/media/image_io.h"
#include "tools/media/libav_compat.h"
#include "tools/media/pixel_conversion.h"

namespace {

bool Takes(const AVCodec* codec, AVPixelFormat format) {
  const AVPixelFormat* formats = SupportedPixelFormats(codec);
  if (formats == nullptr) return true;
  for (const AVPixelFormat* at = formats; *at != AV_PIX_FMT_NONE; ++at)
    if (*at == format) return true;
  return false;
}

bool IsOneOf(AVCodecID id, std::initializer_list<AVCodecID> ids) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The codecs whose players (browsers, phones, televisions) take 4:2:0 and
// little else: a named encoder of them (libx264, libx265, libvpx-vp9,
// libaom-av1) would otherwise choose 4:4:4 or RGB for our RGB frames.
bool PlayedAsYuv420p(AVCodecID id) {
  return IsOneOf(
      id, {AV_CODEC_ID_H264, AV_CODEC_ID_HEVC, AV_CODEC_ID_VP8, AV_CODEC_ID_VP9, AV_CODEC_ID_AV1,
           AV_CODEC_ID_MPEG4, AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_THEORA});
}

// --pix-fmt, else yuv420p (widely playable) for the container's codec and
// the codecs players take as 4:2:0, else what a named codec takes that
// loses least of 24-bit RGB.
bool ChoosePixelFormat(const AVCodec* codec, const ClipSettings& settings, AVPixelFormat* format,
                       std::string* error) {
  if (!settings.pixelFormat.empty()) {
    *format = av_get_pix_fmt(settings.pixelFormat.c_str());
    if (*format == AV_PIX_FMT_NONE) {
      *error = "unknown pixel format \"" + settings.pixelFormat + "\"";
      return false;
    }
    if (!Takes(codec, *format)) {
      *error = std::string("the ") + codec->name + " encoder does not take pixel format " +
               settings.pixelFormat;
      return false;
    }
    return true;
  }
  if ((settings.videoCodec.empty() || PlayedAsYuv420p(codec->id)) &&
      Takes(codec, AV_PIX_FMT_YUV420P)) {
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
      *error = std::string("the ") + name + " encoder's option " + key + " cannot be \"" + value +
               "\" (" + LibavReason(set, LibavSide::kOutput) + ")";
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

// libav's time base for a whole file's times (start_time); its own macro
// for it is a C compound literal.
constexpr AVRational kFileTimeBase{1, AV_TIME_BASE};

// Containers that keep no time stamps, only frames one after the other at
// the rate in their header (YUV4MPEG, MXF) or none at all (raw H.264).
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

// "25", "29.97".
std::string RateText(AVRational rate) {
  char text[32];
  if (rate.den == 1)
    std::snprintf(text, sizeof text, "%d", rate.num);
  else
    std::snprintf(text, sizeof text, "%.3g", av_q2d(rate));
  return text;
}

}  // namespace

// The muxers that open files of their own only through io_open and rename
// none: they can be handed temporary names.
bool WritesThroughIoOpen(const AVOutputFormat* container) {
  return std::strcmp(container->name, "hls") == 0;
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

ClipOutput::~ClipOutput() {
  if (muxer_ == nullptr) return;
  // The HLS muxer frees the buffer of its current segment only in its
  // trailer; what it writes then goes to temporary files, removed after.
  if (headerWritten_ && !trailerWritten_ && (muxer_->oformat->flags & AVFMT_NOFILE))
    av_write_trailer(muxer_);
  if (muxer_->pb != nullptr) avio_closep(&muxer_->pb);
  avformat_free_context(muxer_);
  for (AVIOContext* file : openFiles_) avio_close(file);
}

std::unique_ptr<ClipOutput> ClipOutput::Open(const std::string& path, const std::string& name,
                                             const MediaInput& input, int32_t width, int32_t height,
                                             const ClipSettings& settings, std::string* error) {
  CaptureLibavLog();
  std::unique_ptr<ClipOutput> output(new ClipOutput);
  output->name_ = name;
  if (!output->frame_ || !output->packet_) {
    *error = "out of memory for the frames of " + name;
    return nullptr;
  }
  const AVOutputFormat* container = av_guess_format(nullptr, name.c_str(), nullptr);
  if (container == nullptr) {
    *error = "cannot tell a video format from the name " + name;
    return nullptr;
  }
  *error = MultiFileContainerRefusal(name);
  if (!error->empty()) return nullptr;
  ClearLibavLog(LibavSide::kOutput);
  int status = avformat_alloc_output_context2(&output->muxer_, container, nullptr, nullptr);
  if (status < 0) {
    *error = name + ": " + LibavReason(status, LibavSide::kOutput);
    return nullptr;
  }
  // No library versions or random IDs in the file: the same input gives
  // the same bytes.
  output->muxer_->flags |= AVFMT_FLAG_BITEXACT;
  if (!output->AddVideo(input, width, height, settings, error)) return nullptr;
  if (!output->AddCopiedStreams(input, settings, error)) return nullptr;
  // The input's tags, chapters and timecode go on, as ffmpeg carries them.
  const int videoIndex = input.videoStream()->index;
  output->path_ = path;
  output->inputDescribed_ = input.name();
  output->description_ = DescribeMedia(input.format(), videoIndex);
  if (!CopyDescription(input.format(), videoIndex, output->startShift_, output->muxer_,
                       output->video_)) {
    *error = "out of memory for the description of " + name;
    return nullptr;
  }
  AVDictionary* options = nullptr;
  if (container->flags & AVFMT_NOFILE) {
    // The muxer opens its files itself, named after the final name (HLS
    // segments next to the playlist, which lists them by those names), each
    // under a temporary name.
    output->temporary_ = path;
    output->inputName_ = input.name();
    output->muxer_->url = av_strdup(name.c_str());
    output->muxer_->opaque = output.get();
    output->muxer_->io_open = OpenUnderTemporaryName;
    output->muxer_->io_close2 = CloseOwnFile;
    // Every segment listed, the playlist complete: a file, not a live stream.
    if (output->muxer_->url == nullptr ||
        av_dict_set(&options, "hls_playlist_type", "vod", 0) < 0) {
      av_dict_free(&options);
      *error = "out of memory for " + name;
      return nullptr;
    }
  } else {
    status = avio_open(&output->muxer_->pb, FileUrl(path).c_str(), AVIO_FLAG_WRITE);
    if (status < 0) {
      *error = "cannot write " + name + ": " + LibavReason(status, LibavSide::kOutput);
      return nullptr;
    }
  }
  ClearLibavLog(LibavSide::kOutput);
  status = avformat_write_header(output->muxer_, &options);
  av_dict_free(&options);
  if (status < 0) {
    *error = output->WriteFailure(status);
    return nullptr;
  }
  output->headerWritten_ = true;
  return output;
}

int ClipOutput::OpenUnderTemporaryName(AVFormatContext* muxer, AVIOContext** file, const char* url,
                                       int flags, AVDictionary** options) {
  auto* self = static_cast<ClipOutput*>(muxer->opaque);
  // Called from inside libav, which no exception may pass through.
  try {
    return self->OpenFile(muxer, file, url, flags, options);
  } catch (const std::bad_alloc&) {
    self->outOfMemory_ = true;
    return AVERROR(ENOMEM);
  }
}

int ClipOutput::OpenFile(AVFormatContext* muxer, AVIOContext** file, const char* url, int flags,
                         AVDictionary** options) {
  std::string name = url;
  if (name.rfind("file:", 0) == 0) name.erase(0, 5);
  // A segment named like the input would replace it once moved into place.
  if (SameFile(name, inputName_)) {
    refusal_ =
        "the output " + name_ + " would replace the input " + inputName_ + " with its file " + name;
    return AVERROR(EEXIST);
  }
  std::string temporary = temporary_;
  if (name != name_) {
    auto known = std::find_if(others_.begin(), others_.end(),
                              [&](const auto& other) { return other->path() == name; });
    if (known == others_.end()) {
      others_.push_back(std::make_unique<PendingOutput>(name));
      known = others_.end() - 1;
    }
    temporary = (*known)->temporary();
  }
  const std::string temporaryUrl = FileUrl(temporary);
  openFiles_.reserve(openFiles_.size() + 1);  // nothing may throw once the file is open
  const int status =
      avio_open2(file, temporaryUrl.c_str(), flags, &muxer->interrupt_callback, options);
  if (status >= 0) {
    openFiles_.push_back(*file);
    return status;
  }
  // Kept, as the muxer may go on without the file.
  if (refusal_.empty())
    refusal_ = "cannot write " + name + ": " + LibavReason(status, LibavSide::kOutput);
  return status;
}

int ClipOutput::CloseOwnFile(AVFormatContext* muxer, AVIOContext* file) {
  auto& open = static_cast<ClipOutput*>(muxer->opaque)->openFiles_;
  open.erase(std::remove(open.begin(), open.end(), file), open.end());
  return avio_close(file);
}

std::string ClipOutput::WriteFailure(int status) const {
  if (outOfMemory_) return "cannot write " + name_ + ": out of memory";
  if (!refusal_.empty()) return refusal_;
  return "cannot write " + name_ + ": " + LibavReason(status, LibavSide::kOutput);
}

bool ClipOutput::keepsRotation() const {
  for (const char* name : {"mov", "mp4", "3gp", "3g2", "psp", "ipod", "ismv", "f4v"})
    if (std::strcmp(muxer_->oformat->name, name) == 0) return true;
  return false;
}

std::vector<std::unique_ptr<PendingOutput>> ClipOutput::TakeOtherFiles() {
  return std::move(others_);
}

bool ClipOutput::ChooseEncoder(const ClipSettings& settings, const AVCodec** codec,
                               std::string* error) const {
  if (!settings.videoCodec.empty()) {
    *codec = avcodec_find_encoder_by_name(settings.videoCodec.c_str());
    if (*codec == nullptr || (*codec)->type != AVMEDIA_TYPE_VIDEO) {
      *error = "unknown video encoder \"" + settings.videoCodec + "\"";
      return false;
    }
  } else {
    const AVCodecID id =
        av_guess_codec(muxer_->oformat, nullptr, name_.c_str(), nullptr, AVMEDIA_TYPE_VIDEO);
    *codec = avcodec_find_encoder(id);
    if (*codec == nullptr) {
      *error = name_ + ": no video encoder for this container";
      return false;
    }
  }
  // Asked before the encoder starts, so the reason is the container's, not
  // a missing tag once the header is written.
  if (avformat_query_codec(muxer_->oformat, (*codec)->id, FF_COMPLIANCE_NORMAL) == 0) {
    *error = name_ + ": the " + muxer_->oformat->name + " container cannot hold " +
             avcodec_get_name((*codec)->id) + " video (choose another --vcodec or container)";
    return false;
  }
  return true;
}

void ClipOutput::TimeLikeInput(const MediaInput& input, const AVCodec* codec) {
  AVCodecContext* encoder = encoder_.get();
  const AVStream* in = input.videoStream();
  const AVRational rate = input.frameRate();
  encoder->time_base = EncoderTimeBase(muxer_->oformat, codec, in->time_base, rate);
  countsFrames_ = CountsFrames(muxer_->oformat);
  inputTimeBase_ = in->time_base;
  // A file that starts late (an MPEG-TS cut from a broadcast starts where
  // its clock stood) starts at 0 here, as ffmpeg makes it: containers that
  // count samples and frames (AVI) start every stream at 0 and would put
  // the sound ahead of the picture.
  const int64_t start = input.format()->start_time;
  startShift_ = start != AV_NOPTS_VALUE && start > 0 ? start : 0;
  encoder->framerate = rate;
  encoder->sample_aspect_ratio = in->codecpar->sample_aspect_ratio;
}

bool ClipOutput::DescribeColoursLikeInput(const MediaInput& input, AVPixelFormat format) {
  AVCodecContext* encoder = encoder_.get();
  const FrameColours& colours = input.colours();
  // The input's colour description goes on; RGB frames made from YUV go
  // back to YUV with the same matrix and range.
  const bool yuv = IsYuv(format);
  // RGB inputs (pictures, lossless RGB clips) become limited-range YUV with
  // BT.601's matrix, as ffmpeg makes them, and say so: an HD clip without
  // a matrix is shown with BT.709's.
  const bool fullRange =
      IsFullRangeYuv(format) || (colours.yuv && colours.range == AVCOL_RANGE_JPEG);
  matrix_ = colours.yuv ? colours.space : AVCOL_SPC_SMPTE170M;
  if (matrix_ == AVCOL_SPC_RGB) matrix_ = AVCOL_SPC_UNSPECIFIED;  // YUV frames said to be RGB
  encoder->color_primaries = colours.primaries;
  encoder->color_trc = colours.transfer;
  encoder->colorspace = yuv ? matrix_ : AVCOL_SPC_RGB;
  encoder->color_range = !yuv        ? AVCOL_RANGE_UNSPECIFIED
                         : fullRange ? AVCOL_RANGE_JPEG
                         : colours.yuv && colours.range == AVCOL_RANGE_UNSPECIFIED
                             ? AVCOL_RANGE_UNSPECIFIED  // as the input left it
                             : AVCOL_RANGE_MPEG;
  return fullRange;
}

bool ClipOutput::OpenEncoder(const AVCodec* codec, const ClipSettings& settings,
                             std::string* error) {
  AVCodecContext* encoder = encoder_.get();
  if (!SetEncoderOptions(encoder, settings.encoderOptions, error)) return false;
  const AVPixelFormat format = encoder->pix_fmt;
  const int32_t width = encoder->width, height = encoder->height;
  ClearLibavLog(LibavSide::kOutput);
  const int opened = avcodec_open2(encoder, codec, nullptr);
  if (opened >= 0) return true;
  const std::string oddSize = OddSizeRefusal(codec, format, width, height);
  if (!oddSize.empty())
    *error = name_ + ": " + oddSize;
  else
    *error = std::string("cannot open the ") + codec->name + " encoder for " + name_ + " (" +
             LibavReason(opened, LibavSide::kOutput) + OutOfMemoryHint(opened) + ")";
  return false;
}

bool ClipOutput::AddVideoStream(const MediaInput& input, std::string* error) {
  const AVCodecContext* encoder = encoder_.get();
  const AVRational rate = input.frameRate();
  video_ = avformat_new_stream(muxer_, nullptr);
  if (video_ == nullptr || avcodec_parameters_from_context(video_->codecpar, encoder) < 0) {
    *error = "out of memory for the streams of " + name_;
    return false;
  }
  video_->time_base = encoder->time_base;
  video_->avg_frame_rate = rate;
  video_->r_frame_rate = rate;
  video_->sample_aspect_ratio = encoder->sample_aspect_ratio;
  // Rotation and other display hints of the input: its frames are rendered
  // as stored, so players must turn them as before.
  if (!CopyStreamSideData(input.videoStream(), video_)) {
    *error = "out of memory for the streams of " + name_;
    return false;
  }
  frameStep_ = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), encoder->time_base));
  return true;
}

bool ClipOutput::PrepareFrames(AVPixelFormat format, int32_t width, int32_t height, bool fullRange,
                               std::string* error) {
  frame_->format = format;
  frame_->width = width;
  frame_->height = height;
  if (av_frame_get_buffer(frame_.get(), 0) < 0) {
    *error = "out of memory for the frames of " + name_;
    return false;
  }
  scaler_ = NewScaler(width, height, AV_PIX_FMT_BGR24, format, matrix_, fullRange);
  if (!scaler_) {
    *error = std::string("cannot convert frames to ") + av_get_pix_fmt_name(format);
    return false;
  }
  return true;
}

bool ClipOutput::AddVideo(const MediaInput& input, int32_t width, int32_t height,
                          const ClipSettings& settings, std::string* error) {
  const AVCodec* codec = nullptr;
  if (!ChooseEncoder(settings, &codec, error)) return false;
  AVPixelFormat format = AV_PIX_FMT_NONE;
  if (!ChoosePixelFormat(codec, settings, &format, error)) return false;

  encoder_.reset(avcodec_alloc_context3(codec));
  if (!encoder_) {
    *error = std::string("out of memory for the ") + codec->name + " encoder of " + name_;
    return false;
  }
  AVCodecContext* encoder = encoder_.get();
  encoder->width = width;
  encoder->height = height;
  encoder->pix_fmt = format;
  TimeLikeInput(input, codec);
  // Threads as ffmpeg gives its encoders: one per core.
  encoder->thread_count = 0;
  encoder->flags |= AV_CODEC_FLAG_BITEXACT;
  if (muxer_->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  const bool fullRange = DescribeColoursLikeInput(input, format);
  return OpenEncoder(codec, settings, error) && AddVideoStream(input, error) &&
         PrepareFrames(format, width, height, fullRange, error);
}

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
// 1 when it takes it, 0 when not, a negative error when the trial ran out
// of memory.
int ContainerTakes(const AVFormatContext* muxer, const AVCodecParameters* parameters) {
  const AVOutputFormat* container = FileMuxer(muxer->oformat);
  if (avformat_query_codec(container, parameters->codec_id, FF_COMPLIANCE_NORMAL) == 0) return 0;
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
    if (status != AVERROR(ENOMEM)) status = status >= 0 ? 1 : 0;  // the muxer's answer
  }
  if (trial != nullptr && trial->pb != nullptr) {
    uint8_t* written = nullptr;
    avio_close_dyn_buf(trial->pb, &written);
    av_free(written);
    trial->pb = nullptr;
  }
  avformat_free_context(trial);
  return status;
}

// The sound MPEG-TS carries as sound; anything else it writes as private
// data, which players do not play.
bool MpegTsCarriesAsSound(AVCodecID id) {
  return IsOneOf(id, {AV_CODEC_ID_MP1, AV_CODEC_ID_MP2, AV_CODEC_ID_MP3, AV_CODEC_ID_AAC,
                      AV_CODEC_ID_AAC_LATM, AV_CODEC_ID_AC3, AV_CODEC_ID_EAC3, AV_CODEC_ID_DTS,
                      AV_CODEC_ID_TRUEHD, AV_CODEC_ID_OPUS, AV_CODEC_ID_S302M});
}

}  // namespace

std::string ClipOutput::CarriageProblem(const AVCodecParameters* parameters) const {
  const AVOutputFormat* container = FileMuxer(muxer_->oformat);
  const AVCodecID id = parameters->codec_id;
  const bool sound = parameters->codec_type == AVMEDIA_TYPE_AUDIO;
  if (Named(muxer_->oformat, "hls") && !sound) {
    if (id != AV_CODEC_ID_WEBVTT) return "HLS takes WebVTT subtitles only";
    if (subtitlesCopied_ > 0) return "HLS takes one subtitle stream";
    return "";
  }
  if (Named(container, "mpegts")) {
    if (sound && !MpegTsCarriesAsSound(id))
      return "the mpegts container would carry it as a data stream, which players do not play";
    if (!sound && !IsOneOf(id, {AV_CODEC_ID_DVB_SUBTITLE, AV_CODEC_ID_DVB_TELETEXT}))
      return "the mpegts container would carry it as a data stream, which players do not show";
  }
  // AVI keeps no FLAC stream header: the decoder cannot read what it holds.
  if (Named(container, "avi") && id == AV_CODEC_ID_FLAC)
    return "the avi container would hold it without the header its decoder needs";
  const int takes = ContainerTakes(muxer_, parameters);
  if (takes < 0) throw std::bad_alloc();
  if (takes == 0) return "the " + std::string(muxer_->oformat->name) + " container cannot hold it";
  return "";
}

bool ClipOutput::AddCopiedStreams(const MediaInput& input, const ClipSettings& settings,
                                  std::string* error) {
  const AVFormatContext* format = input.format();
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* in = format->streams[i];
    const AVMediaType type = in->codecpar->codec_type;
    if (int(i) == input.videoStream()->index) continue;
    const std::string stream =
        std::string(av_get_media_type_string(type) != nullptr ? av_get_media_type_string(type)
                                                              : "other") +
        " stream " + std::to_string(i) + " (" + avcodec_get_name(in->codecpar->codec_id) + ") of " +
        input.name();
    // What vfhost does not copy is named; what the user asked to leave out
    // is not.
    if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE) {
      if (!input.IsDescriptionTrack(int(i)))
        leftOut_.push_back(name_ + ": " + stream + " left out: vfhost renders one video stream " +
                           "and copies sound and subtitles");
      continue;
    }
    if ((type == AVMEDIA_TYPE_AUDIO && !settings.copyAudio) ||
        (type == AVMEDIA_TYPE_SUBTITLE && !settings.copySubtitles))
      continue;
    // Sound is not lost on the way: a container that cannot hold it, or
    // would hold it as something else, is refused, unless the user asks
    // for no sound. Subtitles are left out, and the user is told.
    const std::string problem = CarriageProblem(in->codecpar);
    if (!problem.empty()) {
      if (type == AVMEDIA_TYPE_AUDIO) {
        *error = name_ + ": " + stream + ": " + problem +
                 " (choose another container, such as .mkv, or --audio drop)";
        return false;
      }
      leftOut_.push_back(name_ + ": " + stream + " left out: " + problem +
                         " (--subtitles drop leaves subtitles out without a note)");
      continue;
    }
    AVStream* out = avformat_new_stream(muxer_, nullptr);
    if (out == nullptr || avcodec_parameters_copy(out->codecpar, in->codecpar) < 0 ||
        av_dict_copy(&out->metadata, in->metadata, 0) < 0) {
      *error = "out of memory for the streams of " + name_;
      return false;
    }
    out->codecpar->codec_tag = 0;
    out->time_base = in->time_base;
    out->disposition = in->disposition;
    copied_[int(i)] = out;
    copiedTimeBase_[int(i)] = in->time_base;
    if (type == AVMEDIA_TYPE_SUBTITLE) ++subtitlesCopied_;
  }
  return true;
}

bool ClipOutput::CopyPacket(AVPacket* packet, std::string* error) {
  const auto out = copied_.find(packet->stream_index);
  if (out == copied_.end()) {
    av_packet_unref(packet);
    return true;
  }
  const AVRational timeBase = copiedTimeBase_[packet->stream_index];
  const int64_t shift = av_rescale_q(startShift_, kFileTimeBase, timeBase);
  if (packet->pts != AV_NOPTS_VALUE) packet->pts -= shift;
  if (packet->dts != AV_NOPTS_VALUE) packet->dts -= shift;
  av_packet_rescale_ts(packet, timeBase, out->second->time_base);
  packet->stream_index = out->second->index;
  packet->pos = -1;
  ClearLibavLog(LibavSide::kOutput);
  const int status = av_interleaved_write_frame(muxer_, packet);
  if (status < 0) {
    *error = WriteFailure(status);
    return false;
  }
  return true;
}

bool ClipOutput::WriteFrame(const Picture& frame, int64_t pts, int64_t index, std::string* error) {
  // The input's time stamps, as long as they rise; else one frame on. They
  // count from the first frame's: an encoder that counts frames (MPEG-2)
  // puts the others on the nearest tick from there, and the first frame's
  // own time goes to the muxer in the stream's finer clock, so that the
  // picture stays where it was next to the sound.
  if (pts != AV_NOPTS_VALUE) {
    pts -= av_rescale_q(startShift_, kFileTimeBase, inputTimeBase_);
    if (firstPts_ == AV_NOPTS_VALUE) firstPts_ = pts;
    pts = av_rescale_q_rnd(pts - firstPts_, inputTimeBase_, encoder_->time_base,
                           AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
  }
  // A container that counts frames keeps a clip's length only with a frame
  // for every tick: as ffmpeg does, a tick without a frame repeats the one
  // before, a frame whose tick is taken goes to the next, and a frame more
  // than a tick late is dropped.
  if (countsFrames_ && pts != AV_NOPTS_VALUE && lastPts_ != AV_NOPTS_VALUE) {
    if (pts < lastPts_) {
      ++framesDropped_;
      return true;
    }
    while (lastPts_ + 1 < pts) {
      frame_->pts = ++lastPts_;
      ++framesRepeated_;
      if (!Encode(frame_.get(), index, error)) return false;
    }
  }
  // The encoder may still hold the previous frame's buffers.
  if (av_frame_make_writable(frame_.get()) < 0) {
    *error = "out of memory for the frames of " + name_;
    return false;
  }
  if (!ConvertInto(scaler_.get(), frame, frame_.get())) {
    *error = "converting frame " + std::to_string(index) + " of " + name_ + " failed";
    return false;
  }
  if (pts == AV_NOPTS_VALUE || (lastPts_ != AV_NOPTS_VALUE && pts <= lastPts_))
    pts = lastPts_ == AV_NOPTS_VALUE ? 0 : lastPts_ + frameStep_;
  lastPts_ = pts;
  frame_->pts = pts;
  return Encode(frame_.get(), index, error);
}

bool ClipOutput::Encode(const AVFrame* frame, int64_t index, std::string* error) {
  ClearLibavLog(LibavSide::kOutput);
  const int status = avcodec_send_frame(encoder_.get(), frame);
  if (status < 0) {
    *error = "encoding frame " + std::to_string(index) + " of " + name_ + ": " +
             LibavReason(status, LibavSide::kOutput);
    return false;
  }
  return Drain(error);
}

bool ClipOutput::Drain(std::string* error) {
  for (;;) {
    const int status = avcodec_receive_packet(encoder_.get(), packet_.get());
    if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return true;
    if (status < 0) {
      *error = "encoding " + name_ + ": " + LibavReason(status, LibavSide::kOutput);
      return false;
    }
    av_packet_rescale_ts(packet_.get(), encoder_->time_base, video_->time_base);
    if (firstPts_ != AV_NOPTS_VALUE) {
      const int64_t start = av_rescale_q(firstPts_, inputTimeBase_, video_->time_base);
      if (packet_->pts != AV_NOPTS_VALUE) packet_->pts += start;
      if (packet_->dts != AV_NOPTS_VALUE) packet_->dts += start;
    }
    packet_->stream_index = video_->index;
    const int written = av_interleaved_write_frame(muxer_, packet_.get());
    if (written < 0) {
      *error = WriteFailure(written);
      return false;
    }
  }
}

bool ClipOutput::Finish(std::string* error) {
  ClearLibavLog(LibavSide::kOutput);
  const int drained = avcodec_send_frame(encoder_.get(), nullptr);
  if (drained < 0 && drained != AVERROR_EOF) {
    *error = "encoding " + name_ + ": " + LibavReason(drained, LibavSide::kOutput);
    return false;
  }
  if (!Drain(error)) return false;
  int status = av_write_trailer(muxer_);
  trailerWritten_ = true;
  if (status >= 0) status = avio_closep(&muxer_->pb);
  // Not every failure to open a segment reaches us as an error: the HLS
  // muxer goes on without the segment.
  if (status < 0 || !refusal_.empty() || outOfMemory_) {
    *error = WriteFailure(status);
    return false;
  }
  NoteDescriptionLost();
  if (framesRepeated_ > 0 || framesDropped_ > 0)
    leftOut_.push_back(name_ + ": the " + muxer_->oformat->name + " container counts frames at " +
                       RateText(av_inv_q(encoder_->time_base)) +
                       " per second: " + std::to_string(framesRepeated_) + " repeated and " +
                       std::to_string(framesDropped_) +
                       " dropped to keep the times of the input's frames");
  return true;
}

// What a container keeps of a file's description is what libav reads back
// from it: no list to keep up with the muxers. Files that are more than one
// (HLS) cannot be read before they are in place, and keep none of it.
void ClipOutput::NoteDescriptionLost() {
  MediaDescription kept;
  if (!(muxer_->oformat->flags & AVFMT_NOFILE) && !ReadDescription(path_, &kept)) return;
  const std::string lost = DescriptionLost(description_, kept);
  if (!lost.empty())
    leftOut_.push_back(name_ + ": left out of " + inputDescribed_ + ", as the " +
                       muxer_->oformat->name + " container cannot hold them: " + lost);
}

bool PictureEncoder::Open(AVCodecID id, int32_t width, int32_t height, std::string* error) {
  CaptureLibavLog();
  // WebP: the single-picture encoder, not the animated one libav may list first.
  const AVCodec* codec =
      id == AV_CODEC_ID_WEBP ? avcodec_find_encoder_by_name("libwebp") : avcodec_find_encoder(id);
  if (codec == nullptr) {
    *error = std::string("no ") + avcodec_get_name(id) + " encoder in this libav";
    return false;
  }
  // 24-bit RGB as it is where the format holds it; JPEG as full-range
  // 4:4:4 at its best quality.
  AVPixelFormat format = Takes(codec, AV_PIX_FMT_RGB24)   ? AV_PIX_FMT_RGB24
                         : Takes(codec, AV_PIX_FMT_BGR24) ? AV_PIX_FMT_BGR24
                         : Takes(codec, AV_PIX_FMT_YUVJ444P)
                             ? AV_PIX_FMT_YUVJ444P
                             : avcodec_find_best_pix_fmt_of_list(SupportedPixelFormats(codec),
                                                                 AV_PIX_FMT_BGR24, 0, nullptr);
  encoder_.reset(avcodec_alloc_context3(codec));
  if (!encoder_ || !frame_ || !packet_) {
    *error = std::string("out of memory for the ") + codec->name + " encoder";
    return false;
  }
  AVCodecContext* encoder = encoder_.get();
  encoder->width = width;
  encoder->height = height;
  encoder->pix_fmt = format;
  encoder->time_base = AVRational{1, 25};
  encoder->flags |= AV_CODEC_FLAG_BITEXACT;
  AVDictionary* options = nullptr;
  if (id == AV_CODEC_ID_MJPEG) {
    encoder->flags |= AV_CODEC_FLAG_QSCALE;
    encoder->global_quality = FF_QP2LAMBDA * 2;
    encoder->color_range = AVCOL_RANGE_JPEG;
  }
  ClearLibavLog(LibavSide::kOutput);
  int opened = id == AV_CODEC_ID_WEBP ? av_dict_set(&options, "lossless", "1", 0) : 0;
  if (opened >= 0) opened = avcodec_open2(encoder, codec, &options);
  av_dict_free(&options);
  if (opened < 0) {
    *error = std::string("cannot open the ") + codec->name + " encoder (" +
             LibavReason(opened, LibavSide::kOutput) + ")";
    return false;
  }
  frame_->format = format;
  frame_->width = width;
  frame_->height = height;
  scaler_ = NewScaler(width, height, AV_PIX_FMT_BGR24, format, AVCOL_SPC_BT470BG, true);
  if (av_frame_get_buffer(frame_.get(), 0) < 0 || !scaler_) {
    *error = "out of memory for a " + std::to_string(width) + " x " + std::to_string(height) +
             " picture";
    return false;
  }
  return true;
}

bool PictureEncoder::Encode(const Picture& picture, std::string* error) {
  if (av_frame_make_writable(frame_.get()) < 0) {
    *error = "out of memory";
    return false;
  }
  av_packet_unref(packet_.get());
  if (!ConvertInto(scaler_.get(), picture, frame_.get())) {
    *error =
        std::string("cannot convert the picture for the ") + encoder_->codec->name + " encoder";
    return false;
  }
  ClearLibavLog(LibavSide::kOutput);
  int status = avcodec_send_frame(encoder_.get(), frame_.get());
  if (status >= 0) status = avcodec_receive_packet(encoder_.get(), packet_.get());
  // An encoder that holds frames back gives them up when drained.
  if (status == AVERROR(EAGAIN)) {
    status = avcodec_send_frame(encoder_.get(), nullptr);
    if (status >= 0) status = avcodec_receive_packet(encoder_.get(), packet_.get());
  }
  if (status < 0) {
    *error = std::string("cannot encode the picture as ") + encoder_->codec->name + " (" +
             LibavReason(status, LibavSide::kOutput) + ")";
    return false;
  }
  // The frame goes now: only the packet is needed any longer.
  av_frame_unref(frame_.get());
  return true;
}
