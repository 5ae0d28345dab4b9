// Frames from a file through libavformat and libavcodec: a clip, a single
// picture, or a numbered picture sequence ("shot_%04d.png", frame i is the
// i-th file from the first number found). Every frame comes out as the
// plug-ins take it: 24-bit, bottom-up rows, 4-byte aligned.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/media/image_io.h"
#include "tools/media/libav.h"
#include "tools/media/media_limits.h"
#include "tools/picture/picture.h"

class MediaInput {
 public:
  // Opens `path`; false with a one-line reason naming the file. A picture
  // or clip whose header announces more pixels than `limits` allow is
  // refused before anything of that size is allocated.
  static std::unique_ptr<MediaInput> Open(const std::string& path, const MediaLimits& limits,
                                          std::string* error);
  // The same for a file held in memory; `name` is used in messages and,
  // for formats without a signature (TGA), to choose the format.
  static std::unique_ptr<MediaInput> OpenMemory(const uint8_t* data, size_t size,
                                                const std::string& name, const MediaLimits& limits,
                                                std::string* error);
  ~MediaInput();
  MediaInput(const MediaInput&) = delete;
  MediaInput& operator=(const MediaInput&) = delete;

  // A single still picture (not a sequence, not a clip).
  bool isPicture() const { return picture_; }
  bool isSequence() const { return sequence_; }
  const std::string& name() const { return name_; }  // the path or pattern it was opened by
  // The number of the sequence's first file.
  int firstNumber() const { return firstNumber_; }
  // Frames in the input as far as its headers tell; -1 when unknown.
  int64_t frameCount() const { return frameCount_; }
  // Frames the container's header announces for the video stream; -1 when
  // it does not say.
  int64_t announcedFrames() const { return announcedFrames_; }
  // Video packets read so far that the container's edit list leaves out
  // (a clip cut without re-encoding starts at the key frame before the
  // cut): decoded for the frames that refer to them, never shown.
  int64_t packetsLeftOut() const { return packetsLeftOut_; }
  // Counts the video packets when the headers did not tell (reads the file
  // once without decoding it); false with a reason when memory runs out.
  bool CountFrames(std::string* error);

  AVFormatContext* format() const { return format_.get(); }
  AVStream* videoStream() const { return format_->streams[videoIndex_]; }
  AVCodecContext* decoder() const { return decoder_.get(); }
  AVRational frameRate() const;

  // Packets of the other streams, as they are read.
  std::function<void(AVPacket*)> onOtherPacket;

  enum class Read { kFrame, kEnd, kFailed };
  // Decodes the next frame into `frame`, made the frames' size when it is
  // not; frames that change size are a failure.
  // `pts` gets the frame's time stamp in the video stream's time base, or
  // AV_NOPTS_VALUE.
  Read NextFrame(Picture* frame, int64_t* pts, std::string* error);
  int64_t framesRead() const { return framesRead_; }
  // Frames of a clip that came with damaged data and were rendered as the
  // decoder concealed it, and a warning for each of the first of them.
  int64_t damagedFrames() const { return damagedFrames_; }
  const std::vector<std::string>& damageWarnings() const { return damageWarnings_; }
  // The colour description of the frames read so far.
  AVColorSpace colorSpace() const { return colorSpace_; }
  AVColorRange colorRange() const { return colorRange_; }
  bool yuvFrames() const { return yuvFrames_; }
  AVColorPrimaries colorPrimaries() const { return primaries_; }
  AVColorTransferCharacteristic colorTransfer() const { return transfer_; }

 private:
  MediaInput() = default;
  // The end of opening: what avformat_open_input gave (`opened`), refused
  // with libav's reason or taken over and started.
  static std::unique_ptr<MediaInput> Started(std::unique_ptr<MediaInput> input,
                                             AVFormatContext* context, int opened,
                                             const MediaLimits& limits, std::string* error);
  bool Start(const MediaLimits& limits, std::string* error);
  bool OpenDecoder(std::string* error);
  bool Convert(Picture* picture, std::string* error);
  std::string DecodingFailure(int status) const;
  // What is wrong with the frame just decoded, or empty when nothing is.
  std::string FrameDamage();
  // False with a reason when the frame's damage refuses it.
  bool AcceptDamage(const std::string& where, std::string* error);

  std::string name_;
  FormatInput format_;
  AVIOContext* memoryIo_ = nullptr;
  CodecContext decoder_;
  Frame frame_{av_frame_alloc()};
  Packet packet_{av_packet_alloc()};
  Scaler scaler_;
  struct ScalerColours {
    SwsContext* scaler = nullptr;
    AVColorSpace space = AVCOL_SPC_UNSPECIFIED;
    bool fullRange = false;
    bool operator==(const ScalerColours& other) const {
      return scaler == other.scaler && space == other.space && fullRange == other.fullRange;
    }
  };
  ScalerColours scalerColours_;
  int videoIndex_ = -1;
  bool picture_ = false;
  bool sequence_ = false;
  int firstNumber_ = 0;
  int64_t frameCount_ = -1;
  int64_t announcedFrames_ = -1;
  int64_t packetsLeftOut_ = 0;
  MediaLimits limits_;
  int64_t framesRead_ = 0;
  bool refuseDamage_ = false;
  int64_t decoderNumber_ = NewDecoderNumber();
  int64_t packetsSent_ = 0;
  int64_t damagedFrames_ = 0;
  std::vector<std::string> damageWarnings_;
  int32_t width_ = 0, height_ = 0;  // the first frame's
  AVColorSpace colorSpace_ = AVCOL_SPC_UNSPECIFIED;
  AVColorRange colorRange_ = AVCOL_RANGE_UNSPECIFIED;
  bool yuvFrames_ = false;
  AVColorPrimaries primaries_ = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic transfer_ = AVCOL_TRC_UNSPECIFIED;
};

// The file name of number `number` of a sequence pattern.
std::string SequenceFileName(const std::string& pattern, int number);

// YUV pixel formats, and those that are full range by their name (yuvj*).
bool IsYuv(AVPixelFormat format);
bool IsFullRangeYuv(AVPixelFormat format);

// Sets the colour details of a scaler between YUV and RGB: the same matrix
// and range both ways, so that a frame's colours survive a round trip.
// False when the scaler's tables could not be made.
bool SetScalerColours(SwsContext* scaler, AVColorSpace space, bool yuvFullRange, bool toYuv);
