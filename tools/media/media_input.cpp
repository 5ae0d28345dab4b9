#include "tools/media/media_input.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "tools/common/out_of_memory.h"
#include "tools/common/sequence_names.h"
#include "tools/media/exif_orientation.h"
#include "tools/media/libav_compat.h"
#include "tools/media/png_inflation_guard.h"
#include "tools/media/side_streams.h"

namespace {

// The demuxers of single pictures: image2 (chosen by extension) and the
// image pipes chosen by signature (png_pipe, jpeg_pipe, ...).
// How far ahead of its frames a muxer may store sound: a range's seek lands
// that much before its key frame.
constexpr int64_t kSoundStoredAhead = 3 * AV_TIME_BASE;

bool IsPictureDemuxer(const AVInputFormat* format) {
  const std::string name = format->name;
  return name == "image2" || name == "image2pipe" ||
         (name.size() > 5 && name.compare(name.size() - 5, 5, "_pipe") == 0);
}

}  // namespace

MediaInput::~MediaInput() {
  decoder_.reset();  // its threads log no longer: decoderLog_ may go
  format_.reset();   // before the memory it may read
}

std::unique_ptr<MediaInput> MediaInput::Open(const std::string& path, const MediaLimits& limits,
                                             std::string* error, const ReadOptions& options) {
  CaptureLibavLog();
  std::unique_ptr<MediaInput> input(new MediaInput);
  input->name_ = path;
  input->options_ = options;
  if (!input->frame_ || !input->packet_) {
    *error = path + ": out of memory";
    return nullptr;
  }
  AVFormatContext* context = nullptr;
  ClearLibavLog(LibavSide::kInput);
  int opened = 0;
  if (IsSequencePattern(path)) {
    input->sequence_ = true;
    if (!input->sequenceReader_.Select(path, options, error)) return nullptr;
    input->frameCount_ = input->sequenceReader_.frameCount();
    opened = input->sequenceReader_.OpenFirst(&context);
  } else {
    opened = avformat_open_input(&context, FileUrl(path).c_str(), nullptr, nullptr);
  }
  return Started(std::move(input), context, opened, limits, error);
}

int64_t MediaInput::framesToRead() const {
  if (sequence_) return sequenceReader_.fileCount();
  if (frameCount_ < 0) return -1;
  return std::max<int64_t>(
      0, std::min(options_.frames.rangeEnd, frameCount_) - options_.frames.rangeFirst);
}

std::unique_ptr<MediaInput> MediaInput::OpenMemory(const uint8_t* data, size_t size,
                                                   const std::string& name,
                                                   const MediaLimits& limits, std::string* error) {
  CaptureLibavLog();
  std::unique_ptr<MediaInput> input(new MediaInput);
  input->name_ = name;
  input->memoryIo_ = MemoryIo::Open(data, size);
  AVFormatContext* context = input->memoryIo_ != nullptr ? avformat_alloc_context() : nullptr;
  if (context == nullptr || !input->frame_ || !input->packet_) {
    *error = name + ": out of memory";
    return nullptr;
  }
  context->pb = input->memoryIo_->context();
  context->flags |= AVFMT_FLAG_CUSTOM_IO;
  ClearLibavLog(LibavSide::kInput);
  const int opened = avformat_open_input(&context, name.c_str(), nullptr, nullptr);
  return Started(std::move(input), context, opened, limits, error);
}

std::unique_ptr<MediaInput> MediaInput::Started(std::unique_ptr<MediaInput> input,
                                                AVFormatContext* context, int opened,
                                                const MediaLimits& limits, std::string* error) {
  if (opened < 0) {
    *error = input->name_ + ": not a picture or a video libav can read (" +
             LibavReason(opened, LibavSide::kInput) + ")";
    return nullptr;
  }
  input->format_.reset(context);
  input->reading_ = context;
  if (!input->Start(limits, error)) return nullptr;
  return input;
}

bool MediaInput::Start(const MediaLimits& limits, std::string* error) {
  limits_ = limits;
  AVFormatContext* context = format_.get();
  picture_ = !sequence_ && IsPictureDemuxer(context->iformat);
  // Pictures are not probed further: that would decode them, whatever
  // their size. Their decoder checks the size from the header instead.
  if (!picture_ && !sequence_) {
    for (unsigned i = 0; i < context->nb_streams; ++i) {
      const AVCodecParameters* parameters = context->streams[i]->codecpar;
      const std::string refusal = parameters->codec_type == AVMEDIA_TYPE_VIDEO
                                      ? limits_.Refusal(parameters->width, parameters->height)
                                      : std::string();
      if (!refusal.empty()) {
        *error = name_ + ": frames " + refusal;
        return false;
      }
    }
    // Streams left out are skipped from the start: a dropped stream's
    // damage costs no memory and no picture.
    LeaveOutUnreadStreams(context, -1, options_);
    std::vector<AVDictionary*> options(context->nb_streams, nullptr);
    int found = 0;
    for (AVDictionary*& streamOptions : options)
      if (found >= 0)
        found = av_dict_set_int(&streamOptions, "max_pixels", limits_.PixelsAllowed(), 0);
    ClearLibavLog(LibavSide::kInput);
    if (found >= 0) found = avformat_find_stream_info(context, options.data());
    for (AVDictionary*& streamOptions : options) av_dict_free(&streamOptions);
    if (found < 0) {
      *error = name_ + ": cannot read the streams (" + LibavReason(found, LibavSide::kInput) + ")";
      return false;
    }
  }
  videoIndex_ = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (videoIndex_ < 0) {
    *error = name_ + (context->nb_streams == 0 ? ": no video stream: the file holds no streams"
                                               : ": no video stream");
    return false;
  }
  if (!picture_ && !sequence_) LeaveOutUnreadStreams(context, videoIndex_, options_);
  if (!picture_ && !sequence_ && !IsStillAnimation(&picture_, error)) return false;
  // A picture, or a file of a sequence, is nothing but its data: damaged,
  // it is refused. A clip's frame is one of many.
  damage_.Refuse(picture_ || sequence_ || limits.refuseDamagedFrames);
  const AVStream* stream = videoStream();
  if (picture_)
    frameCount_ = 1;
  else if (!sequence_ && stream->nb_frames > 0)
    frameCount_ = announcedFrames_ = stream->nb_frames;
  return OpenDecoder(error) && SeekToRange(error);
}

bool MediaInput::SeekToRange(std::string* error) {
  if (picture_ || sequence_ || memoryIo_ != nullptr || options_.frames.rangeFirst <= 0) return true;
  if (!index_.Scan(name_, videoIndex_, error)) return false;
  if (frameCount_ < 0 && index_.packets() > 0) frameCount_ = index_.packets();
  if (!index_.Locate(options_.frames.rangeFirst, &seek_)) return true;
  seeking_ = passingOver_ = true;
  // Before the key frame: a seek that lands earlier only costs packets
  // passed over, and the sound of the range's first frames may be stored
  // well before it (an MPEG-TS muxer packs much sound into one packet and
  // writes it early): it is read and kept by its time. Where the index
  // cannot seek, the packets from the start are passed over.
  const int64_t key =
      seek_.keyDts != AV_NOPTS_VALUE ? std::min(seek_.keyDts, seek_.keyPts) : seek_.keyPts;
  const int64_t target =
      key - av_rescale_q(kSoundStoredAhead, AVRational{1, AV_TIME_BASE}, videoStream()->time_base);
  if (av_seek_frame(format_.get(), videoIndex_, target, AVSEEK_FLAG_BACKWARD) < 0)
    return Rewind(error);
  return true;
}

bool MediaInput::Rewind(std::string* error) {
  AVFormatContext* context = format_.get();
  packetGate_ = RangePacketGate();
  const int64_t start = context->start_time != AV_NOPTS_VALUE ? context->start_time : 0;
  if (av_seek_frame(context, -1, start, AVSEEK_FLAG_BACKWARD) >= 0 ||
      av_seek_frame(context, -1, 0, AVSEEK_FLAG_BYTE) >= 0)
    return true;
  *error = name_ + ": cannot go back to the start of the clip";
  return false;
}

bool MediaInput::PassedOver(bool* passed, std::string* error) {
  *passed = false;
  if (!passingOver_) return true;
  if (packet_->pts == seek_.keyPts) {
    passingOver_ = false;
    return true;
  }
  *passed = true;
  const int64_t at = packet_->pts == AV_NOPTS_VALUE ? -1 : index_.PacketAt(packet_->pts);
  if (at > int64_t(seek_.keyPacket)) return Rewind(error);
  return true;
}

bool MediaInput::ReadSoundStoredLate(int64_t end, std::string* error) {
  if (!onOtherPacket || end == INT64_MIN) return true;
  const int64_t until = end > INT64_MAX - kSoundStoredAhead ? INT64_MAX : end + kSoundStoredAhead;
  while (ReadPacket() >= 0) {
    const AVRational timeBase = reading_->streams[packet_->stream_index]->time_base;
    const int64_t stamp = packet_->dts != AV_NOPTS_VALUE ? packet_->dts : packet_->pts;
    const bool beyond = stamp != AV_NOPTS_VALUE &&
                        av_rescale_q(stamp, timeBase, AVRational{1, AV_TIME_BASE}) >= until;
    const bool kept = packet_->stream_index == videoIndex_ || OfferPacket(packet_.get(), error);
    av_packet_unref(packet_.get());
    if (!kept) return false;
    if (beyond) break;
  }
  return true;
}

int64_t MediaInput::ClipPosition() {
  if (seeking_ && !reachedFirst_) {
    const int64_t pts = frame_->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE || pts < seek_.firstPts) return -1;
    reachedFirst_ = true;
    decodedFrames_ = options_.frames.rangeFirst;
  }
  return decodedFrames_++;
}

bool MediaInput::OpenDecoder(std::string* error) {
  const AVCodecParameters* parameters = videoStream()->codecpar;
  const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
  if (codec == nullptr) {
    *error = NoDecoderReason(parameters);
    return false;
  }
  decoder_.reset(avcodec_alloc_context3(codec));
  if (!decoder_ || avcodec_parameters_to_context(decoder_.get(), parameters) < 0) {
    *error = name_ + ": out of memory for the " + codec->name + " decoder";
    return false;
  }
  decoder_->pkt_timebase = videoStream()->time_base;
  CarryPacketOrdinals(decoder_.get());
  // Threads as ffmpeg takes them: one per core, frames and slices. A
  // single picture has no frames to overlap, and frame threads would lose
  // its decoding error when drained; nor may a sequence whose damaged
  // files become gaps, which must learn each file's error with its file.
  decoder_->thread_count = 0;
  if (picture_ || (sequence_ && options_.frames.allowGaps)) decoder_->thread_type = FF_THREAD_SLICE;
  // A PNG with a bad checksum, cut short or otherwise damaged is refused,
  // not shown half decoded; so is a damaged JPEG where damage is refused.
  // (Other decoders take the same flag as a reason to refuse harmless
  // oddities, such as a TIFF tag they do not know.)
  if (parameters->codec_id == AV_CODEC_ID_PNG ||
      (parameters->codec_id == AV_CODEC_ID_MJPEG && damage_.refused()))
    decoder_->err_recognition |= AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER | AV_EF_EXPLODE;
  // The decoder refuses a larger picture from its header, before it
  // allocates the frame.
  decoder_->max_pixels = limits_.PixelsAllowed();
  ClearLibavLog(LibavSide::kInput);
  const int opened = avcodec_open2(decoder_.get(), codec, nullptr);
  if (opened < 0) {
    *error = name_ + ": cannot open the " + codec->name + " decoder (" +
             ReasonWithMemoryHint(opened, LibavSide::kInput) + ")";
    return false;
  }
  return true;
}

// A codec libav knows but cannot decode is named; one it does not know at
// all is described by the container's tag for it.
std::string MediaInput::NoDecoderReason(const AVCodecParameters* parameters) const {
  if (parameters->codec_id != AV_CODEC_ID_NONE)
    return name_ + ": no decoder for its " + avcodec_get_name(parameters->codec_id) + " video";
  char tag[AV_FOURCC_MAX_STRING_SIZE] = {};
  av_fourcc_make_string(tag, parameters->codec_tag);
  return name_ + ": its video is in a format libav does not know" +
         (parameters->codec_tag != 0 ? std::string(" (tagged ") + tag + ")" : std::string()) +
         ", so it cannot be decoded";
}

// Formats that hold an animation or a single picture alike (GIF, APNG)
// have demuxers of their own: a file of theirs with one frame is a
// picture, as viewers show it.
bool MediaInput::IsStillAnimation(bool* still, std::string* error) const {
  *still = false;
  const AVCodecID codec = videoStream()->codecpar->codec_id;
  if ((codec != AV_CODEC_ID_GIF && codec != AV_CODEC_ID_APNG) || format_->nb_streams != 1 ||
      memoryIo_ != nullptr)
    return true;
  AVFormatContext* context = nullptr;
  if (avformat_open_input(&context, FileUrl(name_).c_str(), nullptr, nullptr) < 0) return true;
  const FormatInput owner(context);
  Packet packet(av_packet_alloc());
  if (!packet) {
    *error = kOutOfMemory;
    return false;
  }
  int frames = 0;
  while (frames < 2 && av_read_frame(context, packet.get()) >= 0) {
    ++frames;
    av_packet_unref(packet.get());
  }
  *still = frames == 1;
  return true;
}

bool MediaInput::CountFrames(std::string* error) {
  if (frameCount_ >= 0 || picture_ || memoryIo_ != nullptr) return true;
  AVFormatContext* context = nullptr;
  int status = avformat_open_input(&context, FileUrl(name_).c_str(), nullptr, nullptr);
  if (status < 0 && status != AVERROR(ENOMEM)) return true;  // the count stays unknown
  FormatInput owner(context);
  Packet packet(av_packet_alloc());
  if (status >= 0 && !packet) status = AVERROR(ENOMEM);
  // Only the video stream's packets are counted: the others are not read.
  if (status >= 0 && unsigned(videoIndex_) < context->nb_streams)
    for (unsigned i = 0; i < context->nb_streams; ++i)
      if (int(i) != videoIndex_) context->streams[i]->discard = AVDISCARD_ALL;
  int64_t count = 0;
  while (status >= 0) {
    status = av_read_frame(context, packet.get());
    if (status >= 0 && packet->stream_index == videoIndex_) ++count;
    av_packet_unref(packet.get());
  }
  // The count ends where the file does, or where it stops making sense (a
  // cut file); a count cut short by memory would misplace the keys.
  if (status == AVERROR(ENOMEM)) {
    *error = name_ + ": counting its frames: " + LibavReason(status, LibavSide::kInput);
    return false;
  }
  frameCount_ = count;
  return true;
}

AVRational MediaInput::frameRate() const {
  AVRational rate = av_guess_frame_rate(format_.get(), videoStream(), nullptr);
  if (rate.num <= 0 || rate.den <= 0) rate = AVRational{25, 1};
  return rate;
}

namespace {

constexpr AVRational kTimeBase{1, AV_TIME_BASE};

}  // namespace

std::string MediaInput::Where() const {
  if (picture_) return name_;
  if (sequence_) return sequenceReader_.FileAt(sequenceReader_.Position(framesRead_));
  return name_ + ": frame " + std::to_string(decodedFrames_);
}

MediaInput::Read MediaInput::NextFrame(Picture* picture, int64_t* pts, std::string* error) {
  // The log is not cleared here: with frame threads, a frame's error is
  // logged when a thread decodes it and reported frames later, in order.
  for (;;) {
    const std::string where = Where();
    const int status = avcodec_receive_frame(decoder_.get(), frame_.get());
    if (status == 0) {
      const std::optional<Read> read = TakeFrame(where, picture, pts, error);
      if (read) return *read;
      continue;
    }
    if (status == AVERROR_EOF || (status == AVERROR(EAGAIN) && ended_)) {
      if (sequence_) LeaveOutFilesWithoutFrames(packetsSent_);
      packetGate_.PassBefore(INT64_MAX);
      return PassPackets(error) ? Read::kEnd : Read::kFailed;
    }
    if (status != AVERROR(EAGAIN)) {
      if (!AcceptRejectedData(where, status, error)) return Read::kFailed;
      continue;
    }
    if (!FeedDecoder(where, error)) return Read::kFailed;
  }
}

// A clip's frames before the range are decoded (later frames are made from
// them) and passed over; the frame after it ends the reading.
std::optional<MediaInput::Read> MediaInput::TakeFrame(const std::string& where, Picture* picture,
                                                      int64_t* pts, std::string* error) {
  const int64_t position = picture_    ? 0
                           : sequence_ ? sequenceReader_.Position(framesRead_)
                                       : ClipPosition();
  int64_t time = av_rescale_q(frame_->best_effort_timestamp, videoStream()->time_base, kTimeBase);
  if (frame_->best_effort_timestamp == AV_NOPTS_VALUE) time = lastFrameTime_;
  if (!sequence_ && position < options_.frames.rangeFirst) {
    // What the decoder logged for it is of no frame read.
    FrameDamage(frame_.get(), &decoderLog_, packetsSent_);
    av_frame_unref(frame_.get());
    packetGate_.DropBefore(time);
    if (!PassPackets(error)) return Read::kFailed;
    return std::nullopt;
  }
  if (!sequence_ && position >= options_.frames.rangeEnd) {
    rangeEndPts_ = frame_->best_effort_timestamp;
    av_frame_unref(frame_.get());
    if (!ReadSoundStoredLate(time, error)) return Read::kFailed;
    stoppedAtRangeEnd_ = true;
    return PacketsKept(packetGate_.EndAt(time, onOtherPacket), error) ? Read::kEnd : Read::kFailed;
  }
  if (sequence_) LeaveOutFilesWithoutFrames(PacketOrdinalOf(frame_.get()) - 1);
  const std::string damage = FrameDamage(frame_.get(), &decoderLog_, packetsSent_);
  if (!damage.empty() && sequence_ && LeaveOutDamagedFile(size_t(framesRead_), damage)) {
    av_frame_unref(frame_.get());
    return std::nullopt;
  }
  if (!damage_.AcceptFrame(damage, where, error) || !Convert(picture, where, error)) {
    av_frame_unref(frame_.get());
    return Read::kFailed;
  }
  // Pictures stand as viewers show them (cameras store them as taken and
  // say how to turn them), so the matte lines up with what the user sees.
  const int orientation = picture_ || sequence_ ? ExifOrientation(frame_.get()) : 1;
  if (orientation != 1) *picture = Oriented(*picture, orientation);
  *pts = sequence_ ? position : frame_->best_effort_timestamp;
  if (framesRead_ == 0) firstFramePts_ = *pts;
  av_frame_unref(frame_.get());
  if (framesRead_ == 0 && options_.frames.rangeFirst > 0) packetGate_.StartAt(time);
  packetGate_.PassBefore(time);
  lastFrameTime_ = std::max(lastFrameTime_, time);
  framePosition_ = position;
  ++framesRead_;
  return PassPackets(error) ? Read::kFrame : Read::kFailed;
}

// A video stream without a packet to read has a damaged header or index
// (ffmpeg copies such a stream as an empty one); one whose packets gave no
// picture is damaged throughout. A range reads only its part of the clip.
std::string MediaInput::NoFramesReason() const {
  const std::string none = name_ + ": no video frames";
  if (options_.ranged() || picture_ || sequence_) return none;
  if (packetsSent_ == 0) return none + ": its video stream holds no packet that can be read";
  return none + ": the decoder made no picture of its " + std::to_string(packetsSent_) +
         (packetsSent_ == 1 ? " packet" : " packets");
}

bool MediaInput::FeedDecoder(const std::string& where, std::string* error) {
  int status = ReadPacket();
  if (status < 0 && !SkipUnreadableSidePacket(&status, error)) return false;
  if (status < 0 && status != AVERROR_EOF) {
    // A sequence's reading fails at the file it reads, frames ahead of the
    // decoder's.
    const std::string reading =
        sequence_ && !sequenceReader_.finished() ? sequenceReader_.NextFile() : where;
    if (!damage_.AcceptReadFailure(reading, status, error)) return false;
  }
  if (status < 0) {
    // The end, or as far as the file could be read: the frames the decoder
    // still holds come out.
    ended_ = true;
    avcodec_send_packet(decoder_.get(), nullptr);
    return true;
  }
  NoteReadEnd(packet_.get());
  if (packet_->stream_index != videoIndex_) {
    const bool offered = OfferPacket(packet_.get(), error);
    av_packet_unref(packet_.get());
    return offered;
  }
  bool passed = false;
  if (!PassedOver(&passed, error)) {
    av_packet_unref(packet_.get());
    return false;
  }
  if (passed) {
    av_packet_unref(packet_.get());
    return true;
  }
  if (packet_->flags & AV_PKT_FLAG_DISCARD) ++packetsLeftOut_;
  CountEmptyEntries(packet_.get());
  if (decoder_->codec_id == AV_CODEC_ID_PNG) {
    const std::string beyond = PngDataBeyondItsSize(packet_->data, size_t(packet_->size));
    if (!beyond.empty()) {
      av_packet_unref(packet_.get());
      if (sequence_ && LeaveOutDamagedFile(sequenceReader_.filesRead() - 1, beyond)) {
        ++filesNeverSent_;
        return true;
      }
      *error = (sequence_ ? sequenceReader_.LastFileRead() : name_) + ": " + beyond;
      return false;
    }
  }
  // The frame made from the packet carries the packet's ordinal, to find
  // what the decoder logged for it.
  ++packetsSent_;
  SetPacketOrdinal(packet_.get(), packetsSent_);
  decoderLog_.LabelNextPacket(decoder_.get(), packetsSent_);
  status = avcodec_send_packet(decoder_.get(), packet_.get());
  av_packet_unref(packet_.get());
  return status >= 0 || status == AVERROR(EAGAIN) || AcceptRejectedData(where, status, error);
}

void MediaInput::NoteReadEnd(const AVPacket* packet) {
  const int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
  if (time == AV_NOPTS_VALUE) return;
  const AVRational timeBase = reading_->streams[packet->stream_index]->time_base;
  const int64_t end =
      av_rescale_q(time + std::max<int64_t>(packet->duration, 0), timeBase, kTimeBase);
  readEnd_ = std::max(readEnd_, end);
}

int64_t MediaInput::unreadDuration() const {
  const AVFormatContext* context = format_.get();
  if (sequence_ || picture_ || context->duration <= 0 || readEnd_ == INT64_MIN) return 0;
  const int64_t start = context->start_time != AV_NOPTS_VALUE ? context->start_time : 0;
  int64_t end = start + context->duration;
  // Streams not read may run longer than those read: then only the video
  // stream's own duration tells.
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    if (context->streams[i]->discard != AVDISCARD_ALL) continue;
    const AVStream* video = videoStream();
    if (video->duration <= 0 || video->start_time == AV_NOPTS_VALUE) return 0;
    end = av_rescale_q(video->start_time + video->duration, video->time_base, kTimeBase);
    break;
  }
  return std::max<int64_t>(0, end - readEnd_);
}

void MediaInput::CountEmptyEntries(const AVPacket* packet) {
  if (sequence_ || std::strcmp(format_->iformat->name, "avi") != 0) return;
  const int64_t dts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
  if (dts == AV_NOPTS_VALUE) return;
  if (lastVideoDts_ != AV_NOPTS_VALUE && dts > lastVideoDts_ + 1)
    emptyEntries_ += dts - lastVideoDts_ - 1;
  lastVideoDts_ = dts;
}

int MediaInput::ReadPacket() {
  if (!sequence_) return av_read_frame(reading_, packet_.get());
  if (sequenceReader_.finished()) {
    stoppedAtRangeEnd_ = options_.ranged();
    return AVERROR_EOF;  // the range ends, or the sequence
  }
  return sequenceReader_.ReadPacket(&reading_, packet_.get(), videoIndex_);
}

// A packet of a stream beside the picture that cannot be read (a damaged
// size in the container's index, which may also place the packets after it
// past the end of the file) is that stream's damage: the stream is skipped
// for one read, which passes over the packet, and the picture goes on. A
// failure that persists without the stream is the picture's own, and an
// end that does, the end.
bool MediaInput::SkipUnreadableSidePacket(int* status, std::string* error) {
  if (sequence_ || picture_) return true;
  AVFormatContext* context = reading_;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    AVStream* stream = context->streams[i];
    if (int(i) == videoIndex_ || stream->discard == AVDISCARD_ALL) continue;
    const AVDiscard before = stream->discard;
    stream->discard = AVDISCARD_ALL;
    const int again = av_read_frame(context, packet_.get());
    stream->discard = before;
    if (again < 0) continue;
    const std::string reason = *status == AVERROR_EOF ? "placed past the end of the file"
                                                      : LibavReason(*status, LibavSide::kInput);
    if (damage_.refused()) {
      av_packet_unref(packet_.get());
      *error = name_ + ": " + StreamName(context, int(i)) + ": a packet before frame " +
               std::to_string(decodedFrames_) + " cannot be read (damaged data: " + reason +
               "; --strict refuses damage)";
      return false;
    }
    sideDamage_.NoteSkipped(int(i), decodedFrames_, reason);
    *status = again;
    return true;
  }
  return true;
}

bool MediaInput::OfferPacket(AVPacket* packet, std::string* error) {
  if (!onOtherPacket) return true;
  if (!options_.ranged()) return PacketsKept(onOtherPacket(packet), error);
  const AVRational timeBase = reading_->streams[packet->stream_index]->time_base;
  return PacketsKept(packetGate_.Hold(packet, timeBase), error) && PassPackets(error);
}

bool MediaInput::PassPackets(std::string* error) {
  return PacketsKept(packetGate_.Release(onOtherPacket), error);
}

// A packet of another stream left out would be sound lost: memory running
// out for it fails the reading.
bool MediaInput::PacketsKept(bool kept, std::string* error) {
  if (!kept) *error = "out of memory";
  return kept;
}

// A frame over the size limit, memory or threads running out are no
// damage.
bool MediaInput::AcceptRejectedData(const std::string& where, int status, std::string* error) {
  // Without frame threads, the decoder answers for a sequence's file before
  // the next is sent: the one refused is the next frame's.
  if (sequence_ && status != AVERROR(ENOMEM) && SizeRefusal().empty() &&
      LeaveOutDamagedFile(size_t(framesRead_), LibavReason(status, LibavSide::kInput))) {
    decoderLog_.ForgetEarliestErrors();
    return true;
  }
  if (!damage_.TakesRejectedData(status) || !SizeRefusal().empty()) {
    *error = where + ": " + DecodingFailure(status);
    return false;
  }
  // What the decoder logged for the packet is said here, not again for the
  // frame after it.
  decoderLog_.ForgetEarliestErrors();
  damage_.NoteRejectedData(name_, decodedFrames_, LibavReason(status, LibavSide::kInput));
  return true;
}

// A file whose packet gave no frame (the decoder only logged why) shows as
// a frame that comes from a later packet: the files between are damaged.
void MediaInput::LeaveOutFilesWithoutFrames(int64_t packet) {
  // Otherwise the errors stay with the frame after them, which is refused.
  if (!options_.frames.allowGaps || limits_.refuseDamagedFrames) return;
  for (;;) {
    const int64_t accounted = framesRead_ + sequenceReader_.damagedLeftOut() - filesNeverSent_;
    if (accounted >= packet) return;
    const LibavErrorTally errors = decoderLog_.TakeErrors(accounted + 1);
    if (!LeaveOutDamagedFile(size_t(framesRead_),
                             errors.count > 0 ? errors.newest : "no picture came of it"))
      return;
  }
}

bool MediaInput::LeaveOutDamagedFile(size_t index, const std::string& reason) {
  return options_.frames.allowGaps && !limits_.refuseDamagedFrames &&
         sequenceReader_.LeaveOutDamaged(index, reason);
}

// The decoder's refusal of a size over the limit in our words; libav's
// reason for anything else.
std::string MediaInput::DecodingFailure(int status) const {
  const std::string refusal = SizeRefusal();
  if (!refusal.empty()) {
    ClearLibavLog(LibavSide::kInput);
    return refusal;
  }
  return ReasonWithMemoryHint(status, LibavSide::kInput);
}

// The decoder's refusal of a size over the limit in our words, or empty.
std::string MediaInput::SizeRefusal() const {
  int64_t width = 0, height = 0;
  if (!decoderLog_.RefusedSize(&width, &height)) return "";
  return limits_.Refusal(width, height);
}

bool MediaInput::Convert(Picture* picture, const std::string& where, std::string* error) {
  const AVFrame* frame = frame_.get();
  const auto format = AVPixelFormat(frame->format);
  if (width_ == 0) {
    std::string refusal = limits_.Refusal(frame->width, frame->height);
    if (refusal.empty() && !PictureSizeFits(frame->width, frame->height, 24))
      refusal = TooManyPixels(frame->width, frame->height, limits_);
    if (!refusal.empty()) {
      *error = where + ": " + refusal;
      return false;
    }
    width_ = frame->width;
    height_ = frame->height;
  } else if (width_ != frame->width || height_ != frame->height) {
    *error = where + " is " + std::to_string(frame->width) + " x " + std::to_string(frame->height) +
             ", the frames before it " + std::to_string(width_) + " x " + std::to_string(height_) +
             " (frames that change size are not taken)";
    return false;
  }
  if (picture->width != width_ || picture->height != height_ || picture->bitsPerPixel != 24 ||
      !picture->hasOverreadRoom())
    *picture = Picture::Blank(width_, height_);
  if (framesRead_ == 0)
    colours_ = FrameColours{frame->colorspace, frame->color_range, IsYuv(format),
                            frame->color_primaries, frame->color_trc};
  const bool fullRange = frame->color_range == AVCOL_RANGE_JPEG || IsFullRangeYuv(format);
  const ScalerSetup setup{frame->width, frame->height, format, frame->colorspace, fullRange};
  // A converter is made for each new kind of frame, and all of it at once:
  // one whose colours are set apart could be set up for another frame's.
  if (!scaler_ || !(setup == scalerSetup_)) {
    scaler_ = NewScaler(frame->width, frame->height, format, AV_PIX_FMT_BGR24, frame->colorspace,
                        fullRange);
    scalerSetup_ = setup;
  }
  if (!scaler_) {
    *error = where + ": cannot convert " +
             (av_get_pix_fmt_name(format) ? av_get_pix_fmt_name(format) : "its pixels") +
             " to 24-bit RGB";
    return false;
  }
  // The plug-ins' frames run bottom-up: start at the last row and step
  // backwards, and the conversion writes them in place.
  uint8_t* target[4] = {picture->row(0), nullptr, nullptr, nullptr};
  int targetStride[4] = {-int(picture->stride()), 0, 0, 0};
  if (sws_scale(scaler_.get(), frame->data, frame->linesize, 0, frame->height, target,
                targetStride) <= 0) {
    *error = name_ + ": frame " + std::to_string(framesRead_) + ": cannot convert it to 24-bit RGB";
    return false;
  }
  return true;
}
