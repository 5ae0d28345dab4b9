#include "tools/media/media_output.h"

#include <algorithm>
#include <cstring>

#include "tools/media/image_io.h"
#include "tools/media/libav_compat.h"

namespace {

bool Takes(const AVCodec* codec, AVPixelFormat format) {
  const AVPixelFormat* formats = SupportedPixelFormats(codec);
  if (formats == nullptr) return true;
  for (const AVPixelFormat* at = formats; *at != AV_PIX_FMT_NONE; ++at)
    if (*at == format) return true;
  return false;
}

// --pix-fmt, else yuv420p (widely playable) for the container's codec, else
// what a named codec takes that loses least of 24-bit RGB.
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
  if (settings.videoCodec.empty() && Takes(codec, AV_PIX_FMT_YUV420P)) {
    *format = AV_PIX_FMT_YUV420P;
    return true;
  }
  const AVPixelFormat* formats = SupportedPixelFormats(codec);
  *format = formats == nullptr
                ? AV_PIX_FMT_BGR24
                : avcodec_find_best_pix_fmt_of_list(formats, AV_PIX_FMT_BGR24, 0, nullptr);
  return true;
}

// Frames from the bottom-up picture into `frame`, through `scaler`; a
// picture without room behind it is read from a copy that has it. False
// when the conversion fails.
bool ConvertInto(SwsContext* scaler, const Picture& given, AVFrame* frame) {
  Picture copy;
  if (!given.hasOverreadRoom()) {
    copy = Picture::Blank(given.width, given.height);
    std::memcpy(copy.bits.data(), given.bits.data(), given.bits.size());
  }
  const Picture& picture = given.hasOverreadRoom() ? given : copy;
  const uint8_t* source[4] = {picture.row(0), nullptr, nullptr, nullptr};
  const int sourceStride[4] = {-int(picture.stride()), 0, 0, 0};
  return sws_scale(scaler, source, sourceStride, 0, picture.height, frame->data, frame->linesize) >
         0;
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

// The time base the encoder counts in. Frames keep the input's time stamps
// where the codec and the container take its time base. MPEG-1 and MPEG-2
// store a frame rate, AVI counts frames and YUV4MPEG writes the encoder's
// clock into its header as the frame rate: there each frame goes to the
// nearest tick of the frame rate, and ticks without a frame are left for
// the player to hold the frame before. MPEG-4 part 2 counts in at most 16
// bits: a 60 kHz clock is fine enough for every frame rate in use.
AVRational EncoderTimeBase(const AVOutputFormat* container, const AVCodec* codec, AVRational input,
                           AVRational rate) {
  if (std::strcmp(container->name, "avi") == 0 ||
      std::strcmp(container->name, "yuv4mpegpipe") == 0 || codec->id == AV_CODEC_ID_MPEG1VIDEO ||
      codec->id == AV_CODEC_ID_MPEG2VIDEO)
    return av_inv_q(rate);
  if (codec->id == AV_CODEC_ID_MPEG4 && input.den > 65535) return AVRational{1, 60000};
  return input;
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

std::vector<std::unique_ptr<PendingOutput>> ClipOutput::TakeOtherFiles() {
  return std::move(others_);
}

bool ClipOutput::AddVideo(const MediaInput& input, int32_t width, int32_t height,
                          const ClipSettings& settings, std::string* error) {
  const AVCodec* codec = nullptr;
  if (!settings.videoCodec.empty()) {
    codec = avcodec_find_encoder_by_name(settings.videoCodec.c_str());
    if (codec == nullptr || codec->type != AVMEDIA_TYPE_VIDEO) {
      *error = "unknown video encoder \"" + settings.videoCodec + "\"";
      return false;
    }
  } else {
    const AVCodecID id =
        av_guess_codec(muxer_->oformat, nullptr, name_.c_str(), nullptr, AVMEDIA_TYPE_VIDEO);
    codec = avcodec_find_encoder(id);
    if (codec == nullptr) {
      *error = name_ + ": no video encoder for this container";
      return false;
    }
  }
  // Asked before the encoder starts, so the reason is the container's, not
  // a missing tag once the header is written.
  if (avformat_query_codec(muxer_->oformat, codec->id, FF_COMPLIANCE_NORMAL) == 0) {
    *error = name_ + ": the " + muxer_->oformat->name + " container cannot hold " +
             avcodec_get_name(codec->id) + " video (choose another --vcodec or container)";
    return false;
  }
  AVPixelFormat format = AV_PIX_FMT_NONE;
  if (!ChoosePixelFormat(codec, settings, &format, error)) return false;

  encoder_.reset(avcodec_alloc_context3(codec));
  if (!encoder_) {
    *error = std::string("out of memory for the ") + codec->name + " encoder of " + name_;
    return false;
  }
  AVCodecContext* encoder = encoder_.get();
  const AVStream* in = input.videoStream();
  const AVRational rate = input.frameRate();
  encoder->width = width;
  encoder->height = height;
  encoder->pix_fmt = format;
  encoder->time_base = EncoderTimeBase(muxer_->oformat, codec, in->time_base, rate);
  inputTimeBase_ = in->time_base;
  // A file that starts late (an MPEG-TS cut from a broadcast starts where
  // its clock stood) starts at 0 here, as ffmpeg makes it: containers that
  // count samples and frames (AVI) start every stream at 0 and would put
  // the sound ahead of the picture.
  const int64_t start = input.format()->start_time;
  startShift_ = start != AV_NOPTS_VALUE && start > 0 ? start : 0;
  encoder->framerate = rate;
  encoder->sample_aspect_ratio = in->codecpar->sample_aspect_ratio;
  // Threads as ffmpeg gives its encoders: one per core.
  encoder->thread_count = 0;
  encoder->flags |= AV_CODEC_FLAG_BITEXACT;
  if (muxer_->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // The input's colour description goes on; RGB frames made from YUV go
  // back to YUV with the same matrix and range.
  const bool yuv = IsYuv(format);
  // RGB inputs (pictures, lossless RGB clips) become limited-range YUV, as
  // ffmpeg makes them.
  const bool fullRange =
      IsFullRangeYuv(format) || (input.yuvFrames() && input.colorRange() == AVCOL_RANGE_JPEG);
  encoder->color_primaries = input.colorPrimaries();
  encoder->color_trc = input.colorTransfer();
  encoder->colorspace = yuv ? input.colorSpace() : AVCOL_SPC_RGB;
  encoder->color_range =
      yuv ? (fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG) : AVCOL_RANGE_UNSPECIFIED;
  if (yuv && !fullRange && input.colorRange() == AVCOL_RANGE_UNSPECIFIED)
    encoder->color_range = AVCOL_RANGE_UNSPECIFIED;
  ClearLibavLog(LibavSide::kOutput);
  const int opened = avcodec_open2(encoder, codec, nullptr);
  if (opened < 0) {
    const std::string oddSize = OddSizeRefusal(codec, format, width, height);
    if (!oddSize.empty())
      *error = name_ + ": " + oddSize;
    else
      *error = std::string("cannot open the ") + codec->name + " encoder for " + name_ + " (" +
               LibavReason(opened, LibavSide::kOutput) + ")";
    return false;
  }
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
  if (!CopyStreamSideData(in, video_)) {
    *error = "out of memory for the streams of " + name_;
    return false;
  }
  frameStep_ = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), encoder->time_base));

  frame_->format = format;
  frame_->width = width;
  frame_->height = height;
  if (av_frame_get_buffer(frame_.get(), 0) < 0) {
    *error = "out of memory for the frames of " + name_;
    return false;
  }
  scaler_.reset(sws_getContext(width, height, AV_PIX_FMT_BGR24, width, height, format, kScalerFlags,
                               nullptr, nullptr, nullptr));
  if (!scaler_) {
    *error = std::string("cannot convert frames to ") + av_get_pix_fmt_name(format);
    return false;
  }
  if (yuv && !SetScalerColours(scaler_.get(), input.colorSpace(), fullRange, true)) {
    *error = std::string("cannot convert frames to ") + av_get_pix_fmt_name(format);
    return false;
  }
  return true;
}

namespace {

// Whether the muxer of `muxer` can take a further stream of `parameters`
// beside the ones it has. Muxers with a list of their codecs answer at once;
// others (Ogg, MPEG-TS, MXF, YUV4MPEG) only when they set up, so a trial copy
// of the muxer with the same streams is set up, which writes nothing. (The
// MPEG-PS muxer checks only as it writes its header; libav's message then
// names the codecs it takes.) 1 when it takes it, 0 when not, a negative
// error when the trial ran out of memory.
int ContainerTakes(const AVFormatContext* muxer, const AVCodecParameters* parameters) {
  const AVOutputFormat* container = muxer->oformat;
  const int answer = avformat_query_codec(container, parameters->codec_id, FF_COMPLIANCE_NORMAL);
  if (answer >= 0) return answer == 1;
  if (container->flags & AVFMT_NOFILE) return 1;  // muxers of its own decide, on files of its own
  AVFormatContext* trial = nullptr;
  int status = avformat_alloc_output_context2(&trial, container, nullptr, nullptr);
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
  avformat_free_context(trial);
  return status;
}

}  // namespace

bool ClipOutput::AddCopiedStreams(const MediaInput& input, const ClipSettings& settings,
                                  std::string* error) {
  const AVFormatContext* format = input.format();
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* in = format->streams[i];
    const AVMediaType type = in->codecpar->codec_type;
    if (int(i) == input.videoStream()->index) continue;
    if (!(type == AVMEDIA_TYPE_AUDIO && settings.copyAudio) && type != AVMEDIA_TYPE_SUBTITLE)
      continue;
    const char* codec = avcodec_get_name(in->codecpar->codec_id);
    // Sound is not lost on the way: a container that cannot hold it is
    // refused, unless the user asks for no sound. Subtitles it cannot hold
    // are left out, and the user is told.
    const int takes = ContainerTakes(muxer_, in->codecpar);
    if (takes < 0) {
      *error = name_ + ": " + LibavReason(takes, LibavSide::kOutput);
      return false;
    }
    if (takes == 0) {
      if (type == AVMEDIA_TYPE_AUDIO) {
        *error = name_ + ": the " + muxer_->oformat->name + " container cannot hold " + codec +
                 " sound (choose another container, or --audio drop)";
        return false;
      }
      leftOut_.push_back(name_ + ": subtitle stream " + std::to_string(i) + " (" + codec + ") of " +
                         input.name() + " left out: the " + muxer_->oformat->name +
                         " container cannot hold it");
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
  // The encoder may still hold the previous frame's buffers.
  if (av_frame_make_writable(frame_.get()) < 0) {
    *error = "out of memory for the frames of " + name_;
    return false;
  }
  if (!ConvertInto(scaler_.get(), frame, frame_.get())) {
    *error = "converting frame " + std::to_string(index) + " of " + name_ + " failed";
    return false;
  }
  // The input's time stamps, as long as they rise; else one frame on.
  if (pts != AV_NOPTS_VALUE)
    pts = av_rescale_q_rnd(pts - av_rescale_q(startShift_, kFileTimeBase, inputTimeBase_),
                           inputTimeBase_, encoder_->time_base,
                           AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
  if (pts == AV_NOPTS_VALUE || (lastPts_ != AV_NOPTS_VALUE && pts <= lastPts_))
    pts = lastPts_ == AV_NOPTS_VALUE ? 0 : lastPts_ + frameStep_;
  lastPts_ = pts;
  frame_->pts = pts;
  ClearLibavLog(LibavSide::kOutput);
  const int status = avcodec_send_frame(encoder_.get(), frame_.get());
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
  return true;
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
  scaler_.reset(sws_getContext(width, height, AV_PIX_FMT_BGR24, width, height, format, kScalerFlags,
                               nullptr, nullptr, nullptr));
  if (av_frame_get_buffer(frame_.get(), 0) < 0 || !scaler_) {
    *error = "out of memory for a " + std::to_string(width) + " x " + std::to_string(height) +
             " picture";
    return false;
  }
  if (IsYuv(format) && !SetScalerColours(scaler_.get(), AVCOL_SPC_BT470BG, true, true)) {
    *error = std::string("cannot convert the picture to ") + av_get_pix_fmt_name(format);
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
