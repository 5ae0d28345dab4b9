#include "tools/media/clip_output.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "tools/media/container_rules.h"
#include "tools/media/encoder_settings.h"
#include "tools/media/hls_playlists.h"
#include "tools/media/libav_compat.h"
#include "tools/media/side_streams.h"

namespace {

// libav's time base for a whole file's times (start_time); its own macro
// for it is a C compound literal.
constexpr AVRational kFileTimeBase{1, AV_TIME_BASE};

// "25", "29.97".
std::string RateText(AVRational rate) {
  char text[32];
  if (rate.den == 1)
    std::snprintf(text, sizeof text, "%d", rate.num);
  else
    std::snprintf(text, sizeof text, "%.3g", av_q2d(rate));
  return text;
}

// "25", "30000/1001 (29.97)".
std::string ExactRateText(AVRational rate) {
  if (rate.den == 1) return std::to_string(rate.num);
  return std::to_string(rate.num) + "/" + std::to_string(rate.den) + " (" + RateText(rate) + ")";
}

// Why the headers of a copied sound stream are damaged: its decoder, which
// every player needs, refuses them as invalid data ("Extradata corrupt.");
// empty when it takes them, or there is none to ask. False when memory ran
// out asking.
bool FindDamagedHeaders(const AVCodecParameters* parameters, std::string* damage) {
  damage->clear();
  const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
  if (codec == nullptr) return true;
  CodecContext decoder(avcodec_alloc_context3(codec));
  if (!decoder || avcodec_parameters_to_context(decoder.get(), parameters) < 0) return false;
  decoder->thread_count = 1;
  ClearLibavLog(LibavSide::kInput);
  const int opened = avcodec_open2(decoder.get(), codec, nullptr);
  if (opened == AVERROR(ENOMEM)) return false;
  // Xiph headers (Vorbis) that do not split fail with libav's -1.
  if (opened == AVERROR_INVALIDDATA || opened == AVERROR(EPERM))
    *damage = LibavLoggedReason(opened, LibavSide::kInput);
  return true;
}

}  // namespace

ClipOutput::~ClipOutput() {
  if (muxer_ == nullptr) return;
  // The HLS muxer frees the buffer of its current segment only in its
  // trailer; what it writes then goes to temporary files, removed after.
  if (headerWritten_ && !trailerWritten_ && (muxer_->oformat->flags & AVFMT_NOFILE))
    av_write_trailer(muxer_);
  if (muxer_->pb != nullptr) avio_closep(&muxer_->pb);
  avformat_free_context(muxer_);
}

std::unique_ptr<ClipOutput> ClipOutput::Open(const std::string& path, const std::string& name,
                                             const ClipSource& source, int32_t width,
                                             int32_t height, const ClipSettings& settings,
                                             std::string* error) {
  CaptureLibavLog();
  std::unique_ptr<ClipOutput> output(new ClipOutput);
  output->name_ = name;
  if (!output->frame_ || !output->pending_ || !output->packet_) {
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
  output->copiedTimes_ = CopiedTimes(!(container->flags & AVFMT_TS_NONSTRICT));
  output->refuseDamage_ = settings.refuseDamage;
  if (!output->AddVideo(source, width, height, settings, error)) return nullptr;
  if (!output->AddCopiedStreams(source, settings, error)) return nullptr;
  // The input's tags, chapters and timecode go on, as ffmpeg carries them.
  output->path_ = path;
  output->inputDescribed_ = source.name;
  output->description_ = DescribeMedia(source.file, source.videoIndex);
  const int64_t shift = av_rescale_q(output->startShift_, output->shiftTimeBase_, kFileTimeBase);
  if (!CopyDescription(source.file, source.videoIndex, shift, output->muxer_, output->video_)) {
    *error = "out of memory for the description of " + name;
    return nullptr;
  }
  AVDictionary* options = nullptr;
  if (!output->OpenFile(path, source, &options, error)) return nullptr;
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

bool ClipOutput::OpenFile(const std::string& path, const ClipSource& source, AVDictionary** options,
                          std::string* error) {
  if (muxer_->oformat->flags & AVFMT_NOFILE) {
    // The muxer opens its files itself, named after the final name (HLS
    // segments next to the playlist, which lists them by those names), each
    // under a temporary name.
    files_ = std::make_unique<MuxerFiles>(name_, path, source.name);
    files_->Attach(muxer_);
    // With subtitles, the name given is the master playlist's, which names
    // the muxer's media playlists (hls_playlists.h).
    masterPlaylist_ = std::strcmp(muxer_->oformat->name, "hls") == 0 && subtitlesCopied_ > 0;
    muxer_->url = av_strdup((masterPlaylist_ ? HlsMediaPlaylistName(name_) : name_).c_str());
    // Every segment listed, the playlist complete: a file, not a live stream.
    if (muxer_->url == nullptr || av_dict_set(options, "hls_playlist_type", "vod", 0) < 0) {
      av_dict_free(options);
      *error = "out of memory for " + name_;
      return false;
    }
    return true;
  }
  const int status = avio_open(&muxer_->pb, FileUrl(path).c_str(), AVIO_FLAG_WRITE);
  if (status < 0) {
    *error = "cannot write " + name_ + ": " + LibavReason(status, LibavSide::kOutput);
    return false;
  }
  return true;
}

std::string ClipOutput::WriteFailure(int status) const {
  if (files_ != nullptr && files_->failed()) return files_->failure();
  return "cannot write " + name_ + ": " + LibavReason(status, LibavSide::kOutput);
}

bool ClipOutput::keepsRotation() const { return KeepsRotation(muxer_->oformat); }

std::vector<std::unique_ptr<PendingOutput>> ClipOutput::TakeOtherFiles() {
  if (files_ == nullptr) return {};
  return files_->TakeOthers();
}

void ClipOutput::TimeLikeInput(const ClipSource& source, const AVCodec* codec) {
  AVCodecContext* encoder = encoder_.get();
  const AVStream* in = source.video();
  // A rate the encoder cannot hold becomes the nearest it can, as ffmpeg
  // chooses it, and the user is told.
  const AVRational rate = RateTheEncoderHolds(codec, source.frameRate);
  rate_ = rate;
  if (av_cmp_q(rate, source.frameRate) != 0)
    leftOut_.push_back(name_ + ": the " + codec->name + " encoder cannot hold the frame rate " +
                       ExactRateText(source.frameRate) + " of " + source.name + ": written at " +
                       ExactRateText(rate) + " frames per second, the nearest it holds");
  encoder->time_base = EncoderTimeBase(muxer_->oformat, codec, in->time_base, rate);
  countsFrames_ = CountsFrames(muxer_->oformat);
  inputTimeBase_ = in->time_base;
  // A file that starts late (an MPEG-TS cut from a broadcast starts where
  // its clock stood) starts at 0 here, as ffmpeg makes it: containers that
  // count samples and frames (AVI) start every stream at 0 and would put
  // the sound ahead of the picture. So does one that starts early (sound
  // primed before the first frame): the concat demuxer lays a first piece
  // from its earliest packet, and the whole render must lie as it does.
  const int64_t start = source.file->start_time;
  startShift_ = start != AV_NOPTS_VALUE ? start : 0;
  // A piece of a clip starts at 0 as a cut does, so that pieces joined one
  // after the other lie where the whole render has them.
  if (source.origin != AV_NOPTS_VALUE) {
    startShift_ = source.origin;
    shiftTimeBase_ = in->time_base;
  }
  encoder->framerate = rate;
  encoder->sample_aspect_ratio = in->codecpar->sample_aspect_ratio;
}

bool ClipOutput::DescribeColoursLikeInput(const FrameColours& colours, AVPixelFormat format) {
  AVCodecContext* encoder = encoder_.get();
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
  else {
    *error = std::string("cannot open the ") + codec->name + " encoder for " + name_ + " (" +
             ReasonWithMemoryHint(opened, LibavSide::kOutput) + ")";
  }
  return false;
}

bool ClipOutput::AddVideoStream(const ClipSource& source, std::string* error) {
  const AVCodecContext* encoder = encoder_.get();
  const AVRational rate = rate_;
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
  if (!CopyStreamSideData(source.video(), video_)) {
    *error = "out of memory for the streams of " + name_;
    return false;
  }
  frameStep_ = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), encoder->time_base));
  return true;
}

bool ClipOutput::PrepareFrames(AVPixelFormat format, int32_t width, int32_t height, bool fullRange,
                               std::string* error) {
  for (AVFrame* frame : {frame_.get(), pending_.get()}) {
    frame->format = format;
    frame->width = width;
    frame->height = height;
    // Some encoders (prores_ks) write the colour description of each frame,
    // not the one set on them: the frames carry it too.
    frame->color_primaries = encoder_->color_primaries;
    frame->color_trc = encoder_->color_trc;
    frame->colorspace = encoder_->colorspace;
    frame->color_range = encoder_->color_range;
    if (av_frame_get_buffer(frame, 0) < 0) {
      *error = "out of memory for the frames of " + name_;
      return false;
    }
  }
  scaler_ = NewScaler(width, height, AV_PIX_FMT_BGR24, format, matrix_, fullRange);
  if (!scaler_) {
    *error = std::string("cannot convert frames to ") + av_get_pix_fmt_name(format);
    return false;
  }
  return true;
}

bool ClipOutput::AddVideo(const ClipSource& source, int32_t width, int32_t height,
                          const ClipSettings& settings, std::string* error) {
  const AVCodec* codec = nullptr;
  if (!ChooseVideoEncoder(muxer_->oformat, name_, settings, &codec, error)) return false;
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
  TimeLikeInput(source, codec);
  // Threads as ffmpeg gives its encoders: one per core.
  encoder->thread_count = 0;
  encoder->flags |= AV_CODEC_FLAG_BITEXACT;
  if (muxer_->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  const bool fullRange = DescribeColoursLikeInput(source.colours, format);
  return OpenEncoder(codec, settings, error) && AddVideoStream(source, error) &&
         PrepareFrames(format, width, height, fullRange, error);
}

bool ClipOutput::AddCopiedStreams(const ClipSource& source, const ClipSettings& settings,
                                  std::string* error) {
  const AVFormatContext* format = source.file;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* in = format->streams[i];
    const AVMediaType type = in->codecpar->codec_type;
    if (int(i) == source.videoIndex) continue;
    const std::string stream =
        std::string(av_get_media_type_string(type) != nullptr ? av_get_media_type_string(type)
                                                              : "other") +
        " stream " + std::to_string(i) + " (" + avcodec_get_name(in->codecpar->codec_id) + ") of " +
        source.name;
    // What vfhost does not copy is named; what the user asked to leave out
    // is not.
    if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE) {
      if (!IsDescriptionTrack(format, int(i)))
        leftOut_.push_back(name_ + ": " + stream + " left out: vfhost renders one video stream " +
                           "and copies sound and subtitles");
      continue;
    }
    if ((type == AVMEDIA_TYPE_AUDIO && !settings.copyAudio) ||
        (type == AVMEDIA_TYPE_SUBTITLE && !settings.copySubtitles))
      continue;
    // Sound whose headers are damaged cannot be played from any container:
    // the input's damage, said as such.
    std::string problem;
    if (type == AVMEDIA_TYPE_AUDIO && !FindDamagedHeaders(in->codecpar, &problem)) {
      *error = "out of memory";
      return false;
    }
    if (!problem.empty()) {
      *error = source.name + ": " + stream.substr(0, stream.rfind(" of ")) +
               " is damaged: its headers cannot be decoded (" + problem +
               "); --audio drop renders the clip without it";
      return false;
    }
    // Sound is not lost on the way: a container that cannot hold it, or
    // would hold it as something else, is refused, unless the user asks
    // for no sound. Subtitles are left out, and the user is told.
    if (!FindCarriageProblem(muxer_, in->codecpar, subtitlesCopied_, &problem)) {
      *error = "out of memory";
      return false;
    }
    if (!problem.empty()) {
      if (type == AVMEDIA_TYPE_AUDIO) {
        *error = name_ + ": " + stream + ": " + problem + " (" +
                 OtherContainerAdvice(muxer_->oformat, in->codecpar) + ", or --audio drop)";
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
    // The encoder's priming belongs to the stream's first packets: a piece
    // that starts inside the clip has none, and a muxer told of it would
    // start the piece early (Matroska's codec delay) or cut its first
    // samples (MP4's edit list), so that joined pieces drift or lose sound.
    // Priming laid before 0 by the input is moved to 0 with the rest and
    // plays as sound, as the concat demuxer lays a first piece.
    if (source.origin != AV_NOPTS_VALUE || startShift_ < 0) out->codecpar->initial_padding = 0;
    out->time_base = in->time_base;
    out->disposition = in->disposition;
    copied_[int(i)] = out;
    copiedNames_[int(i)] = StreamName(format, int(i)) + " of " + source.name;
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
  const int64_t shift = av_rescale_q(startShift_, shiftTimeBase_, timeBase);
  if (packet->pts != AV_NOPTS_VALUE) packet->pts -= shift;
  if (packet->dts != AV_NOPTS_VALUE) packet->dts -= shift;
  av_packet_rescale_ts(packet, timeBase, out->second->time_base);
  const int index = packet->stream_index;
  const int64_t dts = packet->dts, pts = packet->pts;
  copiedTimes_.Mend(index, packet);
  if (refuseDamage_ && (packet->dts != dts || packet->pts != pts)) {
    av_packet_unref(packet);
    *error = name_ + ": " + copiedNames_[index] +
             ": damaged time stamps (out of order; --strict refuses damage)";
    return false;
  }
  packet->stream_index = out->second->index;
  packet->pos = -1;
  ClearLibavLog(LibavSide::kOutput);
  const int status = av_interleaved_write_frame(muxer_, packet);
  // A packet the muxer cannot take for damaged data (an ADTS header the
  // sound's filter cannot read) is left out, as its stream's damage.
  if (status == AVERROR_INVALIDDATA && !refuseDamage_ && (files_ == nullptr || !files_->failed())) {
    av_packet_unref(packet);
    copiedTimes_.NoteRejected(index, LibavReason(status, LibavSide::kOutput));
    return true;
  }
  if (status < 0) {
    *error = WriteFailure(status);
    if (status == AVERROR_INVALIDDATA) *error += " (" + copiedNames_[index] + ")";
    return false;
  }
  return true;
}

// The input's time stamps count from the first frame's: an encoder that
// counts frames (MPEG-2) puts the others on the nearest tick from there,
// and the first frame's own time goes to the muxer in the stream's finer
// clock, so that the picture stays where it was next to the sound.
int64_t ClipOutput::EncoderTime(int64_t pts) {
  if (pts == AV_NOPTS_VALUE) return pts;
  pts -= av_rescale_q(startShift_, shiftTimeBase_, inputTimeBase_);
  if (firstPts_ == AV_NOPTS_VALUE) firstPts_ = pts;
  return av_rescale_q_rnd(pts - firstPts_, inputTimeBase_, encoder_->time_base,
                          AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

// A frame is written when the next one comes: only then can its time be
// told from the frames beside it.
bool ClipOutput::WriteFrame(const Picture& frame, int64_t pts, int64_t index, std::string* error) {
  const int64_t time = EncoderTime(pts);
  if (havePending_ && !WritePending(time, error)) return false;
  // The encoder may still hold the buffers of the frame converted before.
  if (av_frame_make_writable(pending_.get()) < 0) {
    *error = "out of memory for the frames of " + name_;
    return false;
  }
  if (!ConvertInto(scaler_.get(), frame, pending_.get())) {
    *error = "converting frame " + std::to_string(index) + " of " + name_ + " failed";
    return false;
  }
  pendingPts_ = time;
  pendingIndex_ = index;
  havePending_ = true;
  return true;
}

// One time stamp far from both the frame before and the frame after is
// damage: the frames after it keep their own times, and so does it, back
// one frame after the one before. A jump the frames after follow is the
// clip's own time line (a pause, a cut of a recording) and is kept.
bool ClipOutput::WritePending(int64_t next, std::string* error) {
  havePending_ = false;
  int64_t pts = pendingPts_;
  const int64_t index = pendingIndex_;
  const int64_t far =
      std::max<int64_t>(10 * frameStep_, av_rescale_q(1, AVRational{1, 1}, encoder_->time_base));
  if (FarOutOfLine(lastPts_, pts, next, far)) {
    const double off = double(pts - lastPts_) * av_q2d(encoder_->time_base);
    char text[128];
    std::snprintf(text, sizeof text, ": its time stamp lies %.2f s from the frames beside it", off);
    const std::string damage = "frame " + std::to_string(index) + " of " + inputDescribed_ + text;
    if (refuseDamage_) {
      *error = name_ + ": " + damage + " (--strict refuses damage)";
      return false;
    }
    if (timesMended_++ == 0)
      firstTimeMended_ = damage + ": damaged, it was put one frame after the frame before";
    pts = lastPts_ + frameStep_;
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
  std::swap(frame_, pending_);
  return WriteConverted(pts, index, error);
}

// The time stamps as long as they rise; else one frame on.
bool ClipOutput::WriteConverted(int64_t pts, int64_t index, std::string* error) {
  if (pts == AV_NOPTS_VALUE || (lastPts_ != AV_NOPTS_VALUE && pts <= lastPts_))
    pts = lastPts_ == AV_NOPTS_VALUE ? 0 : lastPts_ + frameStep_;
  lastPts_ = pts;
  frame_->pts = pts;
  return Encode(frame_.get(), index, error);
}

bool ClipOutput::Encode(const AVFrame* frame, int64_t index, std::string* error) {
  if (frame->pts != AV_NOPTS_VALUE) {
    framesSent_.insert(frame->pts);
    framesUnwritten_.insert(frame->pts);
  }
  ClearLibavLog(LibavSide::kOutput);
  const int status = avcodec_send_frame(encoder_.get(), frame);
  if (status < 0) {
    *error = "encoding frame " + std::to_string(index) + " of " + name_ + ": " +
             ReasonWithMemoryHint(status, LibavSide::kOutput);
    return false;
  }
  return Drain(error);
}

bool ClipOutput::Drain(std::string* error) {
  for (;;) {
    const int status = avcodec_receive_packet(encoder_.get(), packet_.get());
    if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return WriteTimedPackets(false, error);
    if (status < 0) {
      *error = "encoding " + name_ + ": " + ReasonWithMemoryHint(status, LibavSide::kOutput);
      return false;
    }
    Packet held(av_packet_alloc());
    if (!held) {
      *error = "out of memory for the frames of " + name_;
      return false;
    }
    av_packet_move_ref(held.get(), packet_.get());
    heldVideo_.push_back(std::move(held));
  }
}

int64_t ClipOutput::LastDuration(int64_t pts) const {
  if (endPts_ == AV_NOPTS_VALUE || firstPts_ == AV_NOPTS_VALUE) return frameStep_;
  const int64_t end = av_rescale_q_rnd(
      endPts_ - av_rescale_q(startShift_, shiftTimeBase_, inputTimeBase_) - firstPts_,
      inputTimeBase_, encoder_->time_base, AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
  return end > pts ? end - pts : frameStep_;
}

// The encoder gives its packets in decoding order, which B-frames take out
// of showing order: a packet waits until the frame shown after it is sent.
bool ClipOutput::WriteTimedPackets(bool ending, std::string* error) {
  while (!heldVideo_.empty()) {
    AVPacket* packet = heldVideo_.front().get();
    if (packet->pts != AV_NOPTS_VALUE) {
      const auto next = framesSent_.upper_bound(packet->pts);
      if (next == framesSent_.end() && !ending) return true;
      packet->duration =
          next != framesSent_.end() ? *next - packet->pts : LastDuration(packet->pts);
      framesUnwritten_.erase(packet->pts);
      // Times before every frame still to be written are no frame's next.
      if (framesUnwritten_.empty() && !framesSent_.empty())
        framesSent_.erase(framesSent_.begin(), std::prev(framesSent_.end()));
      else if (!framesUnwritten_.empty())
        framesSent_.erase(framesSent_.begin(), framesSent_.lower_bound(*framesUnwritten_.begin()));
    }
    av_packet_rescale_ts(packet, encoder_->time_base, video_->time_base);
    if (firstPts_ != AV_NOPTS_VALUE) {
      const int64_t start = av_rescale_q(firstPts_, inputTimeBase_, video_->time_base);
      if (packet->pts != AV_NOPTS_VALUE) packet->pts += start;
      if (packet->dts != AV_NOPTS_VALUE) packet->dts += start;
    }
    packet->stream_index = video_->index;
    const int written = av_interleaved_write_frame(muxer_, packet);
    heldVideo_.pop_front();
    if (written < 0) {
      *error = WriteFailure(written);
      return false;
    }
  }
  return true;
}

bool ClipOutput::Finish(std::string* error) {
  if (havePending_ && !WritePending(AV_NOPTS_VALUE, error)) return false;
  ClearLibavLog(LibavSide::kOutput);
  const int drained = avcodec_send_frame(encoder_.get(), nullptr);
  if (drained < 0 && drained != AVERROR_EOF) {
    *error = "encoding " + name_ + ": " + ReasonWithMemoryHint(drained, LibavSide::kOutput);
    return false;
  }
  if (!Drain(error) || !WriteTimedPackets(true, error)) return false;
  int status = av_write_trailer(muxer_);
  trailerWritten_ = true;
  if (status >= 0) status = avio_closep(&muxer_->pb);
  // Not every failure to open a segment reaches us as an error: the HLS
  // muxer goes on without the segment.
  if (status < 0 || (files_ != nullptr && files_->failed())) {
    *error = WriteFailure(status);
    return false;
  }
  if (masterPlaylist_ && !CompleteHlsPlaylists(muxer_, *files_, name_, path_, error)) return false;
  NoteDescriptionLost();
  NoteDamageMended();
  if (framesRepeated_ > 0 || framesDropped_ > 0)
    leftOut_.push_back(name_ + ": the " + muxer_->oformat->name + " container counts frames at " +
                       RateText(av_inv_q(encoder_->time_base)) +
                       " per second: " + std::to_string(framesRepeated_) + " repeated and " +
                       std::to_string(framesDropped_) +
                       " dropped to keep the times of the input's frames");
  return true;
}

void ClipOutput::NoteDamageMended() {
  for (const std::string& note :
       copiedTimes_.Notes(name_, [this](int index) { return copiedNames_.at(index); }))
    leftOut_.push_back(note);
  if (timesMended_ == 0) return;
  leftOut_.push_back(name_ + ": " + firstTimeMended_);
  if (timesMended_ > 1)
    leftOut_.push_back(name_ + ": " + std::to_string(timesMended_) + " frames of " +
                       inputDescribed_ + " in all had time stamps so mended");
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
