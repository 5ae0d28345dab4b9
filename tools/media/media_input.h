// Frames from a file through libavformat and libavcodec: a clip, a single
// picture, or a numbered picture sequence ("shot_%04d.png"). Every frame
// comes out as the plug-ins take it: 24-bit, bottom-up rows, 4-byte
// aligned, with its position: a clip's frame its place among the clip's
// frames from 0, a sequence's file its number less the first number.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/media/decode_damage.h"
#include "tools/media/frame_index.h"
#include "tools/media/image_io.h"
#include "tools/media/libav.h"
#include "tools/media/media_limits.h"
#include "tools/media/media_options.h"
#include "tools/media/memory_io.h"
#include "tools/media/pixel_conversion.h"
#include "tools/media/range_packet_gate.h"
#include "tools/media/sequence_reader.h"
#include "tools/media/side_streams.h"
#include "tools/picture/picture.h"

class MediaInput {
 public:
  // Opens `path`; false with a one-line reason naming the file. A picture
  // or clip whose header announces more pixels than `limits` allow is
  // refused before anything of that size is allocated.
  static std::unique_ptr<MediaInput> Open(const std::string& path, const MediaLimits& limits,
                                          std::string* error, const ReadOptions& options = {});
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
  // The number of the sequence's first file, at position 0.
  int firstNumber() const { return sequenceReader_.firstNumber(); }
  // Positions in the whole input (frames of a clip, numbers of a sequence
  // from the first to the last) as far as its headers tell; -1 when unknown.
  int64_t frameCount() const { return frameCount_; }
  // The frames that will be read, those of the range; -1 when unknown.
  int64_t framesToRead() const;
  // The sequence's files missing between its first and last number, when
  // gaps are allowed; a note, or empty.
  const std::string& gapNote() const { return sequenceReader_.gapNote(); }
  // The sequence's damaged files left out as gaps; a note, or empty.
  std::string damageNote() const { return sequenceReader_.damageNote(); }
  // Frames the container's header announces for the video stream, less the
  // empty entries read so far (an AVI's dropped frames: the frame before
  // holds); -1 when it does not say.
  int64_t announcedFrames() const {
    return announcedFrames_ < 0 ? -1 : announcedFrames_ - emptyEntries_;
  }
  // Video packets read so far that the container's edit list leaves out
  // (a clip cut without re-encoding starts at the key frame before the
  // cut): decoded for the frames that refer to them, never shown.
  int64_t packetsLeftOut() const { return packetsLeftOut_; }
  // Why a clip gave no frame at all: "no video frames", and where it can
  // tell, whether its video stream had packets to decode.
  std::string NoFramesReason() const;
  // Counts the video packets when the headers did not tell (reads the file
  // once without decoding it); false with a reason when memory runs out.
  bool CountFrames(std::string* error);
  // The time stamp of the first frame read (the video stream's time base),
  // and of the frame after a range that ended before the input did; else
  // AV_NOPTS_VALUE.
  int64_t firstFramePts() const { return firstFramePts_; }
  int64_t rangeEndPts() const { return rangeEndPts_; }

  AVFormatContext* format() const { return format_.get(); }
  AVStream* videoStream() const { return format_->streams[videoIndex_]; }
  AVCodecContext* decoder() const { return decoder_.get(); }
  AVRational frameRate() const;
  // Takes the packets of the other streams, as they are read; of a range,
  // those from its first frame's time to the time of the frame after its
  // last (RangePacketGate). False when it cannot keep one: memory ran out.
  std::function<bool(AVPacket*)> onOtherPacket;

  enum class Read { kFrame, kEnd, kFailed };
  // Decodes the next frame into `frame`, made the frames' size when it is
  // not; frames that change size are a failure.
  // `pts` gets the frame's time stamp in the video stream's time base, or
  // AV_NOPTS_VALUE.
  Read NextFrame(Picture* frame, int64_t* pts, std::string* error);
  int64_t framesRead() const { return framesRead_; }
  // The position of the frame NextFrame gave last.
  int64_t framePosition() const { return framePosition_; }
  // A clip's frames decoded so far, those before the range too.
  int64_t framesDecoded() const { return decodedFrames_; }
  // Whether reading ended at the range's end rather than the input's.
  bool stoppedAtRangeEnd() const { return stoppedAtRangeEnd_; }
  // Frames of a clip that came with damaged data and were rendered as the
  // decoder concealed it, and a warning for each of the first of them.
  int64_t damagedFrames() const { return damage_.frames(); }
  const std::vector<std::string>& damageWarnings() const { return damage_.warnings(); }
  // Why the clip could not be read to its end (it is cut in the middle of
  // a packet), or empty; the frames before came.
  const std::string& readFailure() const { return damage_.readFailure(); }
  // A note for each stream beside the picture whose packets could not be
  // read and were skipped; empty when none were.
  std::vector<std::string> sideStreamNotes() const {
    return sideDamage_.Notes(format_.get(), name_);
  }
  // How much of the time the container announces (its duration, AV_TIME_BASE
  // units) lies after the end of every packet read: a clip cut short ends
  // before it. 0 when it does not announce one.
  int64_t unreadDuration() const;
  // The colour description of the first frame read.
  const FrameColours& colours() const { return colours_; }

 private:
  MediaInput() = default;
  // The end of opening: what avformat_open_input gave (`opened`), refused
  // with libav's reason or taken over and started.
  static std::unique_ptr<MediaInput> Started(std::unique_ptr<MediaInput> input,
                                             AVFormatContext* context, int opened,
                                             const MediaLimits& limits, std::string* error);
  bool Start(const MediaLimits& limits, std::string* error);
  bool OpenDecoder(std::string* error);
  std::string NoDecoderReason(const AVCodecParameters* parameters) const;
  // A range that starts later than the first frame starts decoding at the
  // key frame before its first frame, found from the packets' times and
  // reached through the container's index (or by passing packets over);
  // without usable times, the clip is decoded from its start.
  bool SeekToRange(std::string* error);
  // While seeking: whether the video packet just read comes before the key
  // frame decoding starts at (and is passed over undecoded); false with a
  // reason when going back for it failed.
  bool PassedOver(bool* passed, std::string* error);
  // Back to the input's start when the seek went past the key frame.
  bool Rewind(std::string* error);
  // After a range's end at `end` (AV_TIME_BASE units): the sound stored
  // after the frames it goes with (an MPEG-TS muxer holds it back) is read,
  // up to that much past the end; false when it could not be kept.
  bool ReadSoundStoredLate(int64_t end, std::string* error);
  // The position of the clip's frame just decoded; -1 before the range
  // when decoding started at a key frame inside the clip.
  int64_t ClipPosition();
  // Whether a GIF or APNG holds a single frame; false with a reason when
  // memory runs out finding out.
  bool IsStillAnimation(bool* still, std::string* error) const;
  bool Convert(Picture* picture, const std::string& where, std::string* error);
  // Reads the next packet, from the next file of a sequence after a gap.
  int ReadPacket();
  // Where a message about the next frame points: the picture, the
  // sequence's file or the clip's frame.
  std::string Where() const;
  // The frame the decoder gave: converted into `picture`, passed over
  // (nullopt: before the range), or the end of the range.
  std::optional<Read> TakeFrame(const std::string& where, Picture* picture, int64_t* pts,
                                std::string* error);
  // The next packet to the decoder, or another stream's packet to whoever
  // copies it; the end of the input drains the decoder. False on a failure.
  bool FeedDecoder(const std::string& where, std::string* error);
  // A packet of another stream to onOtherPacket, through the gate of a
  // range; false with a reason when it could not be kept.
  bool OfferPacket(AVPacket* packet, std::string* error);
  // After reading failed or ended with `status`: reads past a packet of
  // another stream that could not be read, `status` then the new read's; it
  // stays when the failure is not another stream's. False with a reason
  // when damage is refused.
  bool SkipUnreadableSidePacket(int* status, std::string* error);
  // Takes the end of `packet`'s time into readEnd_.
  void NoteReadEnd(const AVPacket* packet);
  // Counts the empty entries an AVI's demuxer passed over before the video
  // packet `packet`: its time stamps count entries.
  void CountEmptyEntries(const AVPacket* packet);
  bool PassPackets(std::string* error);
  static bool PacketsKept(bool kept, std::string* error);
  std::string DecodingFailure(int status) const;
  std::string SizeRefusal() const;
  // False with a reason when data the decoder rejected with `status`
  // refuses the input.
  bool AcceptRejectedData(const std::string& where, int status, std::string* error);
  // With gaps allowed, a sequence's file the decoder refused as damaged
  // (`index` among the files selected, `reason`) is left out as a gap;
  // false when it is refused instead.
  bool LeaveOutDamagedFile(size_t index, const std::string& reason);
  // With gaps allowed, the files of a sequence before packet `packet` (from
  // 0, in the order sent) that gave no frame are left out as gaps.
  void LeaveOutFilesWithoutFrames(int64_t packet);

  std::string name_;
  int64_t filesNeverSent_ = 0;  // a sequence's damaged files not sent to the decoder
  FormatInput format_;
  std::unique_ptr<MemoryIo> memoryIo_;  // of a file held in memory
  // What libav logged about the decoder's packets; made before the decoder
  // and gone after it.
  DecoderLog decoderLog_;
  CodecContext decoder_;
  Frame frame_{av_frame_alloc()};
  Packet packet_{av_packet_alloc()};
  Scaler scaler_;
  // What the converter was made for.
  struct ScalerSetup {
    int width = 0, height = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    AVColorSpace space = AVCOL_SPC_UNSPECIFIED;
    bool fullRange = false;
    bool operator==(const ScalerSetup& other) const {
      return width == other.width && height == other.height && format == other.format &&
             space == other.space && fullRange == other.fullRange;
    }
  };
  ScalerSetup scalerSetup_;
  int videoIndex_ = -1;
  bool picture_ = false;
  bool sequence_ = false;
  ReadOptions options_;
  SequenceReader sequenceReader_;  // a sequence's files
  // The demuxer packets are read from: format_, or for a sequence the one
  // its reader started after a gap.
  AVFormatContext* reading_ = nullptr;
  int64_t decodedFrames_ = 0;  // a clip's frames decoded, those before the range too
  int64_t framePosition_ = -1;
  bool stoppedAtRangeEnd_ = false;
  RangePacketGate packetGate_;
  // The latest time of a frame read (AV_TIME_BASE units): a frame without a
  // time stamp takes it.
  int64_t lastFrameTime_ = INT64_MIN;
  int64_t frameCount_ = -1;
  FrameIndex index_;  // of a clip whose range starts inside it
  FrameIndex::Start seek_;
  bool seeking_ = false;       // decoding starts at seek_
  bool passingOver_ = false;   // the packets before seek_'s key frame are read
  bool reachedFirst_ = false;  // the range's first frame came
  int64_t firstFramePts_ = AV_NOPTS_VALUE;
  int64_t rangeEndPts_ = AV_NOPTS_VALUE;
  int64_t announcedFrames_ = -1;
  int64_t packetsLeftOut_ = 0;
  int64_t emptyEntries_ = 0;
  int64_t lastVideoDts_ = AV_NOPTS_VALUE;
  MediaLimits limits_;
  int64_t framesRead_ = 0;
  DecodeDamage damage_;
  SideStreamDamage sideDamage_;
  int64_t readEnd_ = INT64_MIN;  // the latest end of a packet read, AV_TIME_BASE units
  int64_t packetsSent_ = 0;
  bool ended_ = false;              // the decoder was sent the end
  int32_t width_ = 0, height_ = 0;  // the first frame's
  FrameColours colours_;
};
