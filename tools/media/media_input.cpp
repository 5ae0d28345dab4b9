#include "tools/media/media_input.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "tools/media/libav_compat.h"

namespace {

// The demuxers of single pictures: image2 (chosen by extension) and the
// image pipes chosen by signature (png_pipe, jpeg_pipe, ...).
bool IsPictureDemuxer(const AVInputFormat* format) {
  const std::string name = format->name;
  return name == "image2" || name == "image2pipe" ||
         (name.size() > 5 && name.compare(name.size() - 5, 5, "_pipe") == 0);
}

bool FileExists(const std::string& path) { return avio_check(path.c_str(), AVIO_FLAG_READ) >= 0; }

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

std::string SequenceFileName(const std::string& pattern, int number) {
  char name[4096];
  if (av_get_frame_filename2(name, sizeof name, pattern.c_str(), number, 0) < 0) return pattern;
  return name;
}

bool SetScalerColours(SwsContext* scaler, AVColorSpace space, bool yuvFullRange, bool toYuv) {
  const int* table = sws_getCoefficients(space == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : space);
  // Source and destination tables; RGB ignores its own table and range.
  return sws_setColorspaceDetails(scaler, table, toYuv ? 1 : yuvFullRange, table,
                                  toYuv ? yuvFullRange : 1, 0, 1 << 16, 1 << 16) >= 0;
}

MediaInput::~MediaInput() {
  decoder_.reset();
  ForgetDecoderErrors(decoderNumber_);
  format_.reset();
  if (memoryIo_ != nullptr) {
    delete static_cast<MemoryFile*>(memoryIo_->opaque);
    av_freep(&memoryIo_->buffer);
    avio_context_free(&memoryIo_);
  }
}

std::unique_ptr<MediaInput> MediaInput::Open(const std::string& path, const MediaLimits& limits,
                                             std::string* error) {
  CaptureLibavLog();
  std::unique_ptr<MediaInput> input(new MediaInput);
  input->name_ = path;
  if (!input->frame_ || !input->packet_) {
    *error = path + ": out of memory";
    return nullptr;
  }
  AVDictionary* options = nullptr;
  const AVInputFormat* forced = nullptr;
  if (IsSequencePattern(path)) {
    // The first file is looked for among the numbers 0 to 4 as libav does,
    // but here, so that a missing sequence says what was looked for.
    int first = 0;
    while (first < 5 && !FileExists(SequenceFileName(path, first))) ++first;
    if (first == 5) {
      *error = path + ": no file of the sequence (looked for " + SequenceFileName(path, 0) +
               " to " + SequenceFileName(path, 4) + ")";
      return nullptr;
    }
    input->sequence_ = true;
    input->firstNumber_ = first;
    forced = av_find_input_format("image2");
    if (av_dict_set_int(&options, "start_number", first, 0) < 0) {
      *error = path + ": out of memory";
      return nullptr;
    }
  }
  AVFormatContext* context = nullptr;
  ClearLibavLog(LibavSide::kInput);
  const std::string url = input->sequence_ ? path : FileUrl(path);
  const int opened = avformat_open_input(&context, url.c_str(), forced, &options);
  av_dict_free(&options);
  return Started(std::move(input), context, opened, limits, error);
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
  // A picture, or a file of a sequence, is nothing but its data: damaged,
  // it is refused. A clip's frame is one of many.
  refuseDamage_ = picture_ || sequence_ || limits.refuseDamagedFrames;
  const AVStream* stream = videoStream();
  if (picture_)
    frameCount_ = 1;
  else if (stream->nb_frames > 0)
    frameCount_ = announcedFrames_ = stream->nb_frames;
  else if (sequence_ && stream->duration > 0)
    frameCount_ = stream->duration;  // in frames: the time base is one frame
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
             LibavReason(opened, LibavSide::kInput) + ")";
    return false;
  }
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

MediaInput::Read MediaInput::NextFrame(Picture* picture, int64_t* pts, std::string* error) {
  const std::string where = picture_ ? name_ : name_ + ": frame " + std::to_string(framesRead_);
  // The log is not cleared here: with frame threads, a frame's error is
  // logged when a thread decodes it and reported frames later, in order.
  for (;;) {
    int status = avcodec_receive_frame(decoder_.get(), frame_.get());
    if (status == 0) {
      if (!AcceptDamage(where, error) || !Convert(picture, error)) {
        av_frame_unref(frame_.get());
        return Read::kFailed;
      }
      // Pictures stand as viewers show them (cameras store them as taken
      // and say how to turn them), so the matte lines up with what the user
      // sees.
      const int orientation = picture_ || sequence_ ? ExifOrientation(frame_.get()) : 1;
      if (orientation != 1) *picture = Oriented(*picture, orientation);
      *pts = frame_->best_effort_timestamp;
      av_frame_unref(frame_.get());
      ++framesRead_;
      return Read::kFrame;
    }
    if (status == AVERROR_EOF) return Read::kEnd;
    if (status != AVERROR(EAGAIN)) {
      *error = where + ": " + DecodingFailure(status);
      return Read::kFailed;
    }
    status = av_read_frame(format_.get(), packet_.get());
    if (status == AVERROR_EOF) {
      avcodec_send_packet(decoder_.get(), nullptr);  // drain the decoder
      continue;
    }
    if (status < 0) {
      *error = where + ": cannot read the file (" + LibavReason(status, LibavSide::kInput) + ")";
      return Read::kFailed;
    }
    if (packet_->stream_index != videoIndex_) {
      if (onOtherPacket) onOtherPacket(packet_.get());
      av_packet_unref(packet_.get());
      continue;
    }
    if (packet_->flags & AV_PKT_FLAG_DISCARD) ++packetsLeftOut_;
    if (decoder_->codec_id == AV_CODEC_ID_PNG) {
      const std::string beyond = PngDataBeyondItsSize(packet_->data, size_t(packet_->size));
      if (!beyond.empty()) {
        av_packet_unref(packet_.get());
        *error = name_ + ": " + beyond;
        return Read::kFailed;
      }
    }
    // The frame made from the packet carries the packet's ordinal, to find
    // what the decoder logged for it.
    ++packetsSent_;
    SetPacketOrdinal(packet_.get(), packetsSent_);
    decoder_->opaque = PacketLabel(decoderNumber_, packetsSent_);
    status = avcodec_send_packet(decoder_.get(), packet_.get());
    av_packet_unref(packet_.get());
    if (status < 0 && status != AVERROR(EAGAIN)) {
      *error = where + ": " + DecodingFailure(status);
      return Read::kFailed;
    }
  }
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
  const LibavErrorTally errors = TakeDecoderErrors(decoderNumber_, ordinal);
  // The decoder's own words say most; the flags only what kind of damage.
  return errors.count > 0 ? errors.newest : damage;
}

// At most this many damaged frames are named one by one; a clip damaged
// throughout would otherwise bury everything else.
constexpr size_t kDamageWarningsShown = 10;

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
  int64_t width = 0, height = 0;
  if (TakeRefusedSize(decoderNumber_, &width, &height)) {
    const std::string refusal = limits_.Refusal(width, height);
    if (!refusal.empty()) {
      ClearLibavLog(LibavSide::kInput);
      return refusal;
    }
  }
  return LibavReason(status, LibavSide::kInput);
}

bool MediaInput::Convert(Picture* picture, std::string* error) {
  const AVFrame* frame = frame_.get();
  const auto format = AVPixelFormat(frame->format);
  if (width_ == 0) {
    std::string refusal = limits_.Refusal(frame->width, frame->height);
    if (refusal.empty() && !PictureSizeFits(frame->width, frame->height, 24))
      refusal = TooManyPixels(frame->width, frame->height, limits_);
    if (!refusal.empty()) {
      *error = name_ + ": frame " + std::to_string(framesRead_) + " " + refusal;
      return false;
    }
    width_ = frame->width;
    height_ = frame->height;
  } else if (width_ != frame->width || height_ != frame->height) {
    *error = name_ + ": frame " + std::to_string(framesRead_) + " is " +
             std::to_string(frame->width) + " x " + std::to_string(frame->height) +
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
  scaler_.reset(sws_getCachedContext(scaler_.release(), frame->width, frame->height, format,
                                     frame->width, frame->height, AV_PIX_FMT_BGR24, kScalerFlags,
                                     nullptr, nullptr, nullptr));
  if (!scaler_) {
    *error = name_ + ": frame " + std::to_string(framesRead_) + ": cannot convert " +
             (av_get_pix_fmt_name(format) ? av_get_pix_fmt_name(format) : "its pixels") +
             " to 24-bit RGB";
    return false;
  }
  const bool fullRange = frame->color_range == AVCOL_RANGE_JPEG || IsFullRangeYuv(format);
  const ScalerColours colours{scaler_.get(), frame->colorspace, fullRange};
  // Setting the colours rebuilds the scaler's tables: only on a change.
  if (IsYuv(format) && !(colours == scalerColours_)) {
    if (!SetScalerColours(scaler_.get(), frame->colorspace, fullRange, false)) {
      *error = name_ + ": frame " + std::to_string(framesRead_) +
               ": cannot set up the conversion of its colours";
      return false;
    }
    scalerColours_ = colours;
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
