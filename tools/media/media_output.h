// Frames into files through libavcodec and libavformat: a clip (our frames
// encoded, the input's sound and subtitles copied packet for packet) or a
// picture in the format its name asks for.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tools/common/atomic_file.h"
#include "tools/media/libav.h"
#include "tools/media/media_description.h"
#include "tools/media/media_input.h"
#include "tools/picture/picture.h"

struct ClipSettings {
  std::string videoCodec;     // empty: the container's usual codec
  std::string pixelFormat;    // empty: yuv420p, or the codec's best for RGB when one is named
  bool copyAudio = true;      // else the clip has no sound
  bool copySubtitles = true;  // else it has no subtitles
  // --encoder-option KEY=VALUE, in order.
  std::vector<std::pair<std::string, std::string>> encoderOptions;
};

// Empty when vfhost writes the container `name`'s extension picks; else why
// it refuses it. HLS writes its segments next to the playlist: vfhost hands
// it every file under a temporary name and moves them all into place at the
// end. Other muxers that open files of their own (DASH renames its files
// itself, a picture format without a frame number writes a file per frame)
// would write outside the temporary names: a failure would leave their
// files behind.
std::string MultiFileContainerRefusal(const std::string& name);

class ClipOutput {
 public:
  // A clip of width x height frames in `path`, its container chosen by the
  // extension of `name` (the final name, for messages), timed and
  // described like `input`'s video. False with a one-line reason.
  static std::unique_ptr<ClipOutput> Open(const std::string& path, const std::string& name,
                                          const MediaInput& input, int32_t width, int32_t height,
                                          const ClipSettings& settings, std::string* error);
  ~ClipOutput();
  ClipOutput(const ClipOutput&) = delete;
  ClipOutput& operator=(const ClipOutput&) = delete;

  // Encodes frame `index` with time stamp `pts` (the input's time base).
  bool WriteFrame(const Picture& frame, int64_t pts, int64_t index, std::string* error);
  // Writes a packet of another input stream as it is, when that stream is
  // copied; the packet is consumed.
  bool CopyPacket(AVPacket* packet, std::string* error);
  // Drains the encoder and ends the file.
  bool Finish(std::string* error);
  // What of the input the clip goes without, a note each: streams vfhost
  // does not copy or the container cannot hold ("out.mp4: subtitle stream 2
  // (subrip) of in.mkv left out: the mp4 container cannot hold it"), and,
  // once finished, the tags, chapters and timecode it did not keep.
  const std::vector<std::string>& leftOut() const { return leftOut_; }
  // Whether the container tells players how to turn the frames (the MP4
  // family's track header holds the rotation this libav writes).
  bool keepsRotation() const;
  // The files the muxer wrote besides the clip itself (HLS segments), under
  // their temporary names; the caller moves them into place with the clip.
  std::vector<std::unique_ptr<PendingOutput>> TakeOtherFiles();

 private:
  ClipOutput() = default;
  // The video stream and its encoder, in steps.
  bool AddVideo(const MediaInput& input, int32_t width, int32_t height,
                const ClipSettings& settings, std::string* error);
  // The encoder --vcodec names, else the container's usual one; refused
  // when the container cannot hold its video.
  bool ChooseEncoder(const ClipSettings& settings, const AVCodec** codec, std::string* error) const;
  // The encoder's time base, frame rate and aspect as the input's video has
  // them, and the shift of a late start.
  void TimeLikeInput(const MediaInput& input, const AVCodec* codec);
  // The input's colour description on the encoder; whether its YUV is full
  // range.
  bool DescribeColoursLikeInput(const MediaInput& input, AVPixelFormat format);
  bool OpenEncoder(const AVCodec* codec, const ClipSettings& settings, std::string* error);
  // The output's video stream, described by the open encoder.
  bool AddVideoStream(const MediaInput& input, std::string* error);
  // The frame and converter our BGR frames go through to the encoder.
  bool PrepareFrames(AVPixelFormat format, int32_t width, int32_t height, bool fullRange,
                     std::string* error);
  bool AddCopiedStreams(const MediaInput& input, const ClipSettings& settings, std::string* error);
  // Why the container cannot carry a copied stream of `parameters` as what
  // it is, in words that follow "left out: "; empty when it can.
  std::string CarriageProblem(const AVCodecParameters* parameters) const;
  bool Drain(std::string* error);
  // Sends `frame` (frame `index` of the input) to the encoder.
  bool Encode(const AVFrame* frame, int64_t index, std::string* error);
  void NoteDescriptionLost();
  // The muxer's io_open: every file it opens goes to a temporary name.
  static int OpenUnderTemporaryName(AVFormatContext* muxer, AVIOContext** file, const char* url,
                                    int flags, AVDictionary** options);
  static int CloseOwnFile(AVFormatContext* muxer, AVIOContext* file);
  int OpenFile(AVFormatContext* muxer, AVIOContext** file, const char* url, int flags,
               AVDictionary** options);

  // Why writing failed: a file the muxer wanted to open that vfhost
  // refused, or else libav's reason for `status`.
  std::string WriteFailure(int status) const;

  std::string name_;
  std::string inputName_;         // no file the muxer opens may replace it
  std::string refusal_;           // why a file the muxer opened was refused or failed
  bool outOfMemory_ = false;      // while opening a file for the muxer
  std::string temporary_;         // the clip's own temporary name
  std::string path_;              // where the clip is written
  std::string inputDescribed_;    // the input's name, for the notes
  MediaDescription description_;  // the input's
  std::vector<std::unique_ptr<PendingOutput>> others_;  // files the muxer opened besides
  // Files the muxer opened and has not closed: a muxer freed half way (a
  // failed render) leaves its open segment to us.
  std::vector<AVIOContext*> openFiles_;
  AVFormatContext* muxer_ = nullptr;
  bool headerWritten_ = false;
  bool trailerWritten_ = false;
  CodecContext encoder_;
  AVStream* video_ = nullptr;
  Frame frame_{av_frame_alloc()};
  Packet packet_{av_packet_alloc()};
  Scaler scaler_;
  AVColorSpace matrix_ = AVCOL_SPC_UNSPECIFIED;  // of the frames' YUV
  AVRational inputTimeBase_{1, 1};               // of the time stamps WriteFrame is given
  int64_t startShift_ = 0;             // taken off every time stamp, in AV_TIME_BASE units
  int64_t firstPts_ = AV_NOPTS_VALUE;  // the first frame's time, in the input's time base
  int64_t lastPts_ = AV_NOPTS_VALUE;
  int64_t frameStep_ = 1;      // one frame in the encoder's time base
  bool countsFrames_ = false;  // the container keeps frames, not their times
  int64_t framesRepeated_ = 0, framesDropped_ = 0;
  std::map<int, AVStream*> copied_;           // input stream index -> output stream
  std::map<int, AVRational> copiedTimeBase_;  // input stream index -> its time base
  std::vector<std::string> leftOut_;          // see leftOut()
  int subtitlesCopied_ = 0;
};

// Picture formats written through libav, by name (extension).
class PictureEncoder {
 public:
  // The encoder for `codec` (AV_CODEC_ID_PNG, _TIFF, _MJPEG, ...) at width x
  // height; false with a reason.
  bool Open(AVCodecID codec, int32_t width, int32_t height, std::string* error);
  // Encodes `picture`, the one picture an encoder is opened for; the file's
  // bytes are then bytes().
  bool Encode(const Picture& picture, std::string* error);
  ByteSpan bytes() const { return {packet_->data, size_t(packet_->size)}; }

 private:
  CodecContext encoder_;
  Frame frame_{av_frame_alloc()};
  Packet packet_{av_packet_alloc()};
  Scaler scaler_;
};
