#include "tools/media/media_input.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "tools/common/sequence_names.h"
#include "tools/media/libav_compat.h"

namespace {

// The demuxers of single pictures: image2 (chosen by extension) and the
// image pipes chosen by signature (png_pipe, jpeg_pipe, ...).
bool IsPictureDemuxer(const AVInputFormat* format) {
  const std::string name = format->name;
  return name == "image2" || name == "image2pipe" ||
         (name.size() > 5 && name.compare(name.size() - 5, 5, "_pipe") == 0);
}

int ReadMemory(void* opaque, uint8_t* buffer, int size);
int64_t SeekMemory(void* opaque, int64_t offset, int whence);

struct MemoryFile {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
};

int ReadMemory(void* opaque, uint8_t* buffer, int size) {
  auto* file = static_cast<MemoryFile*>(opaque);
  const size_t left = file->size - file->at;
  if (left == 0) return AVERROR_EOF;
  const size_t taken = std::min(left, size_t(size));
  std::memcpy(buffer, file->data + file->at, taken);
  file->at += taken;
  return int(taken);
}

int64_t SeekMemory(void* opaque, int64_t offset, int whence) {
  auto* file = static_cast<MemoryFile*>(opaque);
  if (whence == AVSEEK_SIZE) return int64_t(file->size);
  int64_t base = 0;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
      break;
    case SEEK_CUR:
      base = int64_t(file->at);
      break;
    case SEEK_END:
      base = int64_t(file->size);
      break;
    default:
      return AVERROR(EINVAL);
  }
  const int64_t target = base + offset;
  if (target < 0 || target > int64_t(file->size)) return AVERROR(EINVAL);
  file->at = size_t(target);
  return target;
}

uint32_t Be32(const uint8_t* bytes) {
  return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

// The bytes a PNG's pixel data inflates to, from its header: each row a
// filter byte and its samples, with room for the filter bytes of the
// interlaced passes.
uint64_t PngRowBytes(uint32_t width, uint32_t height, int depth, int colourType) {
  const int channels[] = {1, 0, 3, 1, 2, 0, 4};
  const int samples = colourType >= 0 && colourType <= 6 ? channels[colourType] : 4;
  const uint64_t rowBytes = (uint64_t(width) * uint64_t(samples > 0 ? samples : 4) * depth + 7) / 8;
  return uint64_t(height) * (1 + rowBytes) + 8 * (uint64_t(height) + 8);
}

// Deflate shrinks at most about 1000 to 1, so pixel data far larger than
// the picture needs, even stored uncompressed, is what a 1 x 1 PNG that
// inflates to gigabytes looks like. The decoder would inflate all of it
// after the last row. An eighth and 64 KiB over the raw rows leave room
// for any encoder's blocks.
std::string PngDataBeyondItsSize(const uint8_t* data, size_t size) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (size < 33 || std::memcmp(data, kSignature, 8) != 0 || std::memcmp(data + 12, "IHDR", 4) != 0)
    return "";
  const uint32_t width = Be32(data + 16), height = Be32(data + 20);
  const uint64_t needed = PngRowBytes(width, height, data[24], data[25]);
  const uint64_t allowed = needed + needed / 8 + (64 << 10);
  uint64_t compressed = 0;
  for (size_t at = 8; at + 8 <= size;) {
    const uint64_t length = Be32(data + at);
    if (std::memcmp(data + at + 4, "IDAT", 4) == 0) compressed += length;
    at += 12 + length;
  }
  if (compressed <= allowed) return "";
  return "its pixel data is " + std::to_string(compressed) + " bytes compressed, more than a " +
         std::to_string(width) + " x " + std::to_string(height) +
         " picture can need (it would inflate far beyond its size)";
}

// The EXIF orientation (1 to 8) the decoder found in a picture: how its
// stored pixels are to be turned and mirrored to stand upright.
int ExifOrientation(const AVFrame* frame) {
  const AVDictionaryEntry* entry = av_dict_get(frame->metadata, "Orientation", nullptr, 0);
  if (entry == nullptr) return 1;
  const long value = std::strtol(entry->value, nullptr, 10);
  return value >= 1 && value <= 8 ? int(value) : 1;
}

// Where the stored pixel (x, y) of a width x height picture shows under
// `orientation`, with y = 0 the top row.
void ShownAt(int orientation, int32_t width, int32_t height, int32_t x, int32_t y, int32_t* shownX,
             int32_t* shownY) {
  switch (orientation) {
    case 2:  // mirrored left to right
      *shownX = width - 1 - x, *shownY = y;
      break;
    case 3:  // turned half round
      *shownX = width - 1 - x, *shownY = height - 1 - y;
      break;
    case 4:  // mirrored top to bottom
      *shownX = x, *shownY = height - 1 - y;
      break;
    case 5:  // mirrored along the diagonal from the top left
      *shownX = y, *shownY = x;
      break;
    case 6:  // turned a quarter clockwise
      *shownX = height - 1 - y, *shownY = x;
      break;
    case 7:  // mirrored along the diagonal from the top right
      *shownX = height - 1 - y, *shownY = width - 1 - x;
      break;
    case 8:  // turned a quarter anticlockwise
      *shownX = y, *shownY = width - 1 - x;
      break;
    default:
      *shownX = x, *shownY = y;
  }
}

// The picture as viewers show it.
Picture Oriented(const Picture& stored, int orientation) {
  const bool across = orientation >= 5;  // width and height trade places
  Picture shown =
      Picture::Blank(across ? stored.height : stored.width, across ? stored.width : stored.height);
  for (int32_t y = 0; y < stored.height; ++y)
    for (int32_t x = 0; x < stored.width; ++x) {
      int32_t shownX = 0, shownY = 0;
      ShownAt(orientation, stored.width, stored.height, x, y, &shownX, &shownY);
      std::memcpy(shown.pixel(shownX, shownY), stored.pixel(x, y), 3);
    }
  return shown;
}

}  // namespace

bool IsYuv(AVPixelFormat format) {
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
  return descriptor != nullptr && !(descriptor->flags & AV_PIX_FMT_FLAG_RGB) &&
         descriptor->nb_components >= 3;
}

bool IsFullRangeYuv(AVPixelFormat format) {
  return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P ||
         format == AV_PIX_FMT_YUVJ444P || format == AV_PIX_FMT_YUVJ440P ||
         format == AV_PIX_FMT_YUVJ411P;
}

namespace {

// The YUV side's range as the converter takes it; the RGB side has none.
int ConverterRange(AVPixelFormat format, bool yuvFullRange) {
  return IsYuv(format) && yuvFullRange ? 1 : 0;
}

}  // namespace

Scaler NewScaler(int width, int height, AVPixelFormat from, AVPixelFormat to, AVColorSpace space,
                 bool yuvFullRange) {
  Scaler scaler(sws_alloc_context());
  if (!scaler) return nullptr;
  SwsContext* context = scaler.get();
  // The ranges go in before the converter sets up: it picks its way of
  // converting by them (a full-range YUV output set only afterwards would
  // hold limited-range values).
  const int fromRange = ConverterRange(from, yuvFullRange),
            toRange = ConverterRange(to, yuvFullRange);
  const bool set = av_opt_set_int(context, "srcw", width, 0) >= 0 &&
                   av_opt_set_int(context, "srch", height, 0) >= 0 &&
                   av_opt_set_int(context, "src_format", from, 0) >= 0 &&
                   av_opt_set_int(context, "dstw", width, 0) >= 0 &&
                   av_opt_set_int(context, "dsth", height, 0) >= 0 &&
                   av_opt_set_int(context, "dst_format", to, 0) >= 0 &&
                   av_opt_set_int(context, "sws_flags", kScalerFlags, 0) >= 0 &&
                   av_opt_set_int(context, "src_range", fromRange, 0) >= 0 &&
                   av_opt_set_int(context, "dst_range", toRange, 0) >= 0;
  if (!set || sws_init_context(context, nullptr, nullptr) < 0) return nullptr;
  if (!IsYuv(from) && !IsYuv(to)) return scaler;
  // The same matrix both ways, so that a frame's colours survive a round
  // trip.
  const int* table = sws_getCoefficients(space == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : space);
  if (sws_setColorspaceDetails(context, table, fromRange, table, toRange, 0, 1 << 16, 1 << 16) < 0)
    return nullptr;
  return scaler;
}

MediaInput::~MediaInput() {
  decoder_.reset();  // its threads log no longer: decoderLog_ may go
  format_.reset();
  if (memoryIo_ != nullptr) {
    delete static_cast<MemoryFile*>(memoryIo_->opaque);
    av_freep(&memoryIo_->buffer);
    avio_context_free(&memoryIo_);
  }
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
    if (!input->ChooseSequenceFiles(options, error)) return nullptr;
    opened = input->OpenSequenceAt(0, &context);
  } else {
    opened = avformat_open_input(&context, FileUrl(path).c_str(), nullptr, nullptr);
  }
  return Started(std::move(input), context, opened, limits, error);
}

bool MediaInput::ChooseSequenceFiles(const ReadOptions& options, std::string* error) {
  SequenceSelection selection;
  selection.startNumber = options.startNumber;
  selection.rangeFirst = options.rangeFirst;
  selection.rangeEnd = options.rangeEnd;
  selection.allowGaps = options.allowGaps;
  SequenceFiles files;
  if (!SelectSequenceFiles(name_, SequenceNumbersPresent(name_), selection, &files, error))
    return false;
  firstNumber_ = files.firstNumber;
  frameCount_ = files.frameCount;
  numbers_ = std::move(files.numbers);
  gapNote_ = std::move(files.gapNote);
  return true;
}

int MediaInput::OpenSequenceAt(size_t index, AVFormatContext** context) {
  AVDictionary* options = nullptr;
  int status = av_dict_set_int(&options, "start_number", numbers_[index], 0);
  if (status >= 0) status = av_dict_set_int(&options, "start_number_range", 1, 0);
  if (status >= 0 && options_.frameRate.num > 0) {
    const std::string rate =
        std::to_string(options_.frameRate.num) + "/" + std::to_string(options_.frameRate.den);
    status = av_dict_set(&options, "framerate", rate.c_str(), 0);
  }
  if (status >= 0)
    status = avformat_open_input(context, name_.c_str(), av_find_input_format("image2"), &options);
  av_dict_free(&options);
  nextNumber_ = index;
  return status;
}

int64_t MediaInput::framesToRead() const {
  if (sequence_) return int64_t(numbers_.size());
  if (frameCount_ < 0) return -1;
  return std::max<int64_t>(0, std::min(options_.rangeEnd, frameCount_) - options_.rangeFirst);
}

std::unique_ptr<MediaInput> MediaInput::OpenMemory(const uint8_t* data, size_t size,
                                                   const std::string& name,
                                                   const MediaLimits& limits, std::string* error) {
  CaptureLibavLog();
  std::unique_ptr<MediaInput> input(new MediaInput);
  input->name_ = name;
  auto file = std::make_unique<MemoryFile>(MemoryFile{data, size});
  constexpr int kBufferBytes = 1 << 16;
  auto* buffer = static_cast<uint8_t*>(av_malloc(kBufferBytes));
  if (buffer != nullptr)
    input->memoryIo_ =
        avio_alloc_context(buffer, kBufferBytes, 0, file.get(), ReadMemory, nullptr, SeekMemory);
  if (input->memoryIo_ == nullptr) av_free(buffer);
  AVFormatContext* context = input->memoryIo_ != nullptr ? avformat_alloc_context() : nullptr;
  if (context == nullptr || !input->frame_ || !input->packet_) {
    *error = name + ": out of memory";
    return nullptr;
  }
  file.release();  // freed with the I/O context
  context->pb = input->memoryIo_;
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
  if (!picture_ && !sequence_ && IsStillAnimation()) picture_ = true;
  // A picture, or a file of a sequence, is nothing but its data: damaged,
  // it is refused. A clip's frame is one of many.
  refuseDamage_ = picture_ || sequence_ || limits.refuseDamagedFrames;
  const AVStream* stream = videoStream();
  if (picture_)
    frameCount_ = 1;
  else if (!sequence_ && stream->nb_frames > 0)
    frameCount_ = announcedFrames_ = stream->nb_frames;
  return OpenDecoder(error);
}

bool MediaInput::OpenDecoder(std::string* error) {
  const AVCodecParameters* parameters = videoStream()->codecpar;
  const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
  if (codec == nullptr) {
    *error = name_ + ": no decoder for its " + avcodec_get_name(parameters->codec_id) + " video";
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
  // its decoding error when drained.
  decoder_->thread_count = 0;
  if (picture_) decoder_->thread_type = FF_THREAD_SLICE;
  // A PNG with a bad checksum, cut short or otherwise damaged is refused,
  // not shown half decoded; so is a damaged JPEG where damage is refused.
  // (Other decoders take the same flag as a reason to refuse harmless
  // oddities, such as a TIFF tag they do not know.)
  if (parameters->codec_id == AV_CODEC_ID_PNG ||
      (parameters->codec_id == AV_CODEC_ID_MJPEG && refuseDamage_))
    decoder_->err_recognition |= AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER | AV_EF_EXPLODE;
  // The decoder refuses a larger picture from its header, before it
  // allocates the frame.
  decoder_->max_pixels = limits_.PixelsAllowed();
  ClearLibavLog(LibavSide::kInput);
  const int opened = avcodec_open2(decoder_.get(), codec, nullptr);
  if (opened < 0) {
    *error = name_ + ": cannot open the " + codec->name + " decoder (" +
             LibavReason(opened, LibavSide::kInput) + OutOfMemoryHint(opened) + ")";
    return false;
  }
  return true;
}

// Formats that hold an animation or a single picture alike (GIF, APNG)
// have demuxers of their own: a file of theirs with one frame is a
// picture, as viewers show it.
bool MediaInput::IsStillAnimation() const {
  const AVCodecID codec = videoStream()->codecpar->codec_id;
  if ((codec != AV_CODEC_ID_GIF && codec != AV_CODEC_ID_APNG) || format_->nb_streams != 1 ||
      memoryIo_ != nullptr)
    return false;
  AVFormatContext* context = nullptr;
  if (avformat_open_input(&context, FileUrl(name_).c_str(), nullptr, nullptr) < 0) return false;
  const FormatInput owner(context);
  Packet packet(av_packet_alloc());
  if (!packet) throw std::bad_alloc();
  int frames = 0;
  while (frames < 2 && av_read_frame(context, packet.get()) >= 0) {
    ++frames;
    av_packet_unref(packet.get());
  }
  return frames == 1;
}

bool MediaInput::CountFrames(std::string* error) {
  if (frameCount_ >= 0 || picture_ || memoryIo_ != nullptr) return true;
  AVFormatContext* context = nullptr;
  int status = avformat_open_input(&context, FileUrl(name_).c_str(), nullptr, nullptr);
  if (status < 0 && status != AVERROR(ENOMEM)) return true;  // the count stays unknown
  FormatInput owner(context);
  Packet packet(av_packet_alloc());
  if (status >= 0 && !packet) status = AVERROR(ENOMEM);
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

// At most this many damaged frames are named one by one; a clip damaged
// throughout would otherwise bury everything else.
constexpr size_t kDamageWarningsShown = 10;

bool MediaInput::IsDescriptionTrack(int index) const {
  const AVCodecParameters* parameters = format_->streams[index]->codecpar;
  if (parameters->codec_type != AVMEDIA_TYPE_DATA) return false;
  return parameters->codec_tag == MKTAG('t', 'm', 'c', 'd') ||
         (parameters->codec_tag == MKTAG('t', 'e', 'x', 't') && format_->nb_chapters > 0);
}

namespace {

constexpr AVRational kTimeBase{1, AV_TIME_BASE};

bool IsRange(const ReadOptions& options) {
  return options.rangeFirst > 0 || options.rangeEnd != INT64_MAX;
}

}  // namespace

// A sequence's file gives one frame; should one give more, they follow it.
int64_t MediaInput::SequencePosition(int64_t ordinal) const {
  const size_t last = numbers_.size() - 1;
  return ordinal <= int64_t(last)
             ? int64_t(numbers_[size_t(ordinal)]) - firstNumber_
             : int64_t(numbers_[last]) - firstNumber_ + ordinal - int64_t(last);
}

std::string MediaInput::Where() const {
  if (picture_) return name_;
  if (sequence_) return SequenceFileName(name_, int(firstNumber_ + SequencePosition(framesRead_)));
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
      passBefore_ = INT64_MAX;
      PassHeldPackets();
      return Read::kEnd;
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
                           : sequence_ ? SequencePosition(framesRead_)
                                       : decodedFrames_++;
  int64_t time = av_rescale_q(frame_->best_effort_timestamp, videoStream()->time_base, kTimeBase);
  if (frame_->best_effort_timestamp == AV_NOPTS_VALUE) time = passBefore_;
  if (!sequence_ && position < options_.rangeFirst) {
    FrameDamage();  // what the decoder logged for it is of no frame read
    av_frame_unref(frame_.get());
    passFrom_ = std::max(passFrom_, time);
    PassHeldPackets();
    return std::nullopt;
  }
  if (!sequence_ && position >= options_.rangeEnd) {
    av_frame_unref(frame_.get());
    passBefore_ = time;
    PassHeldPackets();
    heldPackets_.clear();
    stoppedAtRangeEnd_ = true;
    return Read::kEnd;
  }
  if (!AcceptDamage(where, error) || !Convert(picture, where, error)) {
    av_frame_unref(frame_.get());
    return Read::kFailed;
  }
  // Pictures stand as viewers show them (cameras store them as taken and
  // say how to turn them), so the matte lines up with what the user sees.
  const int orientation = picture_ || sequence_ ? ExifOrientation(frame_.get()) : 1;
  if (orientation != 1) *picture = Oriented(*picture, orientation);
  *pts = sequence_ ? position : frame_->best_effort_timestamp;
  av_frame_unref(frame_.get());
  if (framesRead_ == 0 && options_.rangeFirst > 0) passFrom_ = time;
  passBefore_ = std::max(passBefore_, time);
  PassHeldPackets();
  framePosition_ = position;
  ++framesRead_;
  return Read::kFrame;
}

bool MediaInput::FeedDecoder(const std::string& where, std::string* error) {
  int status = ReadPacket();
  if (status < 0 && status != AVERROR_EOF) {
    // A sequence's reading fails at the file it reads, frames ahead of the
    // decoder's.
    const std::string reading = sequence_ && nextNumber_ < numbers_.size()
                                    ? SequenceFileName(name_, numbers_[nextNumber_])
                                    : where;
    if (!AcceptReadFailure(reading, status, error)) return false;
  }
  if (status < 0) {
    // The end, or as far as the file could be read: the frames the decoder
    // still holds come out.
    ended_ = true;
    avcodec_send_packet(decoder_.get(), nullptr);
    return true;
  }
  if (packet_->stream_index != videoIndex_) {
    OfferPacket(packet_.get());
    av_packet_unref(packet_.get());
    return true;
  }
  if (packet_->flags & AV_PKT_FLAG_DISCARD) ++packetsLeftOut_;
  if (decoder_->codec_id == AV_CODEC_ID_PNG) {
    const std::string beyond = PngDataBeyondItsSize(packet_->data, size_t(packet_->size));
    if (!beyond.empty()) {
      av_packet_unref(packet_.get());
      *error =
          (sequence_ ? SequenceFileName(name_, numbers_[nextNumber_ - 1]) : name_) + ": " + beyond;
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

int MediaInput::ReadPacket() {
  if (!sequence_) return av_read_frame(reading_, packet_.get());
  if (nextNumber_ >= numbers_.size()) {
    stoppedAtRangeEnd_ = IsRange(options_);
    return AVERROR_EOF;  // the range ends, or the sequence
  }
  int status = av_read_frame(reading_, packet_.get());
  // The demuxer fails at a gap, or ends there; it starts again at the next
  // number there is.
  if (status < 0 && status != AVERROR(ENOMEM) && nextNumber_ > 0 &&
      numbers_[nextNumber_] != numbers_[nextNumber_ - 1] + 1) {
    ClearLibavLog(LibavSide::kInput);
    AVFormatContext* context = nullptr;
    status = OpenSequenceAt(nextNumber_, &context);
    if (status < 0) return status;
    segment_.reset(context);
    reading_ = context;
    status = av_read_frame(reading_, packet_.get());
  }
  if (status >= 0 && packet_->stream_index == videoIndex_) ++nextNumber_;
  return status;
}

void MediaInput::OfferPacket(AVPacket* packet) {
  if (!onOtherPacket) return;
  if (!IsRange(options_)) {
    onOtherPacket(packet);
    return;
  }
  const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
  if (stamp != AV_NOPTS_VALUE)
    lastPacketTime_ =
        av_rescale_q(stamp, reading_->streams[packet->stream_index]->time_base, kTimeBase);
  Packet copy(av_packet_clone(packet));
  if (!copy) throw std::bad_alloc();
  heldPackets_.emplace_back(lastPacketTime_, std::move(copy));
  PassHeldPackets();
}

// Each packet of the other streams goes with the frames of its time: those
// from the range's first frame to the frame after its last. Pieces of a
// clip rendered by ranges that meet share none and miss none.
void MediaInput::PassHeldPackets() {
  for (auto held = heldPackets_.begin(); held != heldPackets_.end();) {
    if (held->first < passFrom_) {
      held = heldPackets_.erase(held);
    } else if (held->first < passBefore_) {
      onOtherPacket(held->second.get());
      held = heldPackets_.erase(held);
    } else {
      ++held;
    }
  }
}

// A packet the decoder rejects as invalid data is damage like a frame it
// conceals: ffmpeg goes on without it, and so does a clip here, unless
// damage is refused. A frame over the size limit, memory or threads running
// out are no damage.
bool MediaInput::AcceptRejectedData(const std::string& where, int status, std::string* error) {
  if (refuseDamage_ || status != AVERROR_INVALIDDATA || !SizeRefusal().empty()) {
    *error = where + ": " + DecodingFailure(status);
    return false;
  }
  // What the decoder logged for the packet is said here, not again for the
  // frame after it.
  decoderLog_.ForgetEarliestErrors();
  const std::string reason = LibavReason(status, LibavSide::kInput);
  ++damagedFrames_;
  // The decoder answers for its packets in order: what it rejected came
  // before the next frame to come out.
  if (damageWarnings_.size() < kDamageWarningsShown)
    damageWarnings_.push_back(name_ + ": damaged data before frame " +
                              std::to_string(decodedFrames_) +
                              " left out: the decoder rejected it (" + reason + ")");
  return true;
}

// A clip that cannot be read on for invalid data (cut in the middle of a
// packet) ends there, as ffmpeg ends it: its frames so far are rendered.
bool MediaInput::AcceptReadFailure(const std::string& where, int status, std::string* error) {
  const std::string reason = LibavReason(status, LibavSide::kInput);
  if (refuseDamage_ || status != AVERROR_INVALIDDATA) {
    *error = where + ": cannot read the file (" + reason + OutOfMemoryHint(status) + ")";
    return false;
  }
  readFailure_ = reason;
  return true;
}

std::string MediaInput::FrameDamage() {
  const AVFrame* frame = frame_.get();
  std::string damage;
  auto add = [&damage](const std::string& what) { damage += (damage.empty() ? "" : "; ") + what; };
  if (frame->decode_error_flags & FF_DECODE_ERROR_INVALID_BITSTREAM) add("invalid bitstream");
  if (frame->decode_error_flags & FF_DECODE_ERROR_MISSING_REFERENCE)
    add("a frame it refers to is missing");
  if (frame->decode_error_flags & FF_DECODE_ERROR_CONCEALMENT_ACTIVE)
    add("parts of it were concealed");
  if (frame->decode_error_flags & FF_DECODE_ERROR_DECODE_SLICES) add("slices were lost");
  if ((frame->flags & AV_FRAME_FLAG_CORRUPT) && frame->decode_error_flags == 0) add("incomplete");
  // Errors for packets that gave no frame of their own count for the next.
  const int64_t carried = PacketOrdinalOf(frame);
  const int64_t ordinal = carried > 0 ? carried : packetsSent_;
  const LibavErrorTally errors = decoderLog_.TakeErrors(ordinal);
  // The decoder's own words say most; the flags only what kind of damage.
  return errors.count > 0 ? errors.newest : damage;
}

bool MediaInput::AcceptDamage(const std::string& where, std::string* error) {
  const std::string damage = FrameDamage();
  if (damage.empty()) return true;
  if (refuseDamage_) {
    *error = where + ": damaged data (" + damage + ")";
    return false;
  }
  ++damagedFrames_;
  if (damageWarnings_.size() < kDamageWarningsShown)
    damageWarnings_.push_back(where + ": damaged data, rendered as the decoder concealed it (" +
                              damage + ")");
  return true;
}

// The decoder's refusal of a size over the limit in our words; libav's
// reason for anything else.
std::string MediaInput::DecodingFailure(int status) const {
  const std::string refusal = SizeRefusal();
  if (!refusal.empty()) {
    ClearLibavLog(LibavSide::kInput);
    return refusal;
  }
  return LibavReason(status, LibavSide::kInput) + OutOfMemoryHint(status);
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
  if (framesRead_ == 0) {
    colorSpace_ = frame->colorspace;
    colorRange_ = frame->color_range;
    yuvFrames_ = IsYuv(format);
    primaries_ = frame->color_primaries;
    transfer_ = frame->color_trc;
  }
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
