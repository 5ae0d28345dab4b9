// Frames into a clip through libavcodec and libavformat: our frames
// encoded, the input's sound and subtitles copied packet for packet, its
// tags, chapters and timecode carried over.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/common/atomic_file.h"
#include "tools/media/libav.h"
#include "tools/media/media_description.h"
#include "tools/media/media_options.h"
#include "tools/media/muxer_files.h"
#include "tools/media/pixel_conversion.h"
#include "tools/picture/picture.h"

// What a clip is made from: the input's file (its streams to copy, its
// description and clock), the video stream rendered, its frame rate and the
// colours of its frames as decoded.
struct ClipSource {
  std::string name;  // the input's, for messages
  const AVFormatContext* file = nullptr;
  int videoIndex = -1;
  AVRational frameRate{25, 1};
  FrameColours colours;

  const AVStream* video() const { return file->streams[videoIndex]; }
};

class ClipOutput {
 public:
  // A clip of width x height frames in `path`, its container chosen by the
  // extension of `name` (the final name, for messages), timed and
  // described like the video of `source`. False with a one-line reason.
  static std::unique_ptr<ClipOutput> Open(const std::string& path, const std::string& name,
                                          const ClipSource& source, int32_t width, int32_t height,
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
  // Whether the container tells players how to turn the frames.
  bool keepsRotation() const;
  // The files the muxer wrote besides the clip itself (HLS segments), under
  // their temporary names; the caller moves them into place with the clip.
  std::vector<std::unique_ptr<PendingOutput>> TakeOtherFiles();

 private:
  ClipOutput() = default;
  // The video stream and its encoder, in steps.
  bool AddVideo(const ClipSource& source, int32_t width, int32_t height,
                const ClipSettings& settings, std::string* error);
  // The encoder's time base, frame rate and aspect as the input's video has
  // them, and the shift of a late start.
  void TimeLikeInput(const ClipSource& source, const AVCodec* codec);
  // The input's colour description on the encoder; whether its YUV is full
  // range.
  bool DescribeColoursLikeInput(const FrameColours& colours, AVPixelFormat format);
  bool OpenEncoder(const AVCodec* codec, const ClipSettings& settings, std::string* error);
  // The output's video stream, described by the open encoder.
  bool AddVideoStream(const ClipSource& source, std::string* error);
  // The frame and converter our BGR frames go through to the encoder.
  bool PrepareFrames(AVPixelFormat format, int32_t width, int32_t height, bool fullRange,
                     std::string* error);
  bool AddCopiedStreams(const ClipSource& source, const ClipSettings& settings, std::string* error);
  // The muxer's file: written to `path`, or, for a muxer that opens its
  // files itself, each under a temporary name. `options` get the muxer's.
  bool OpenFile(const std::string& path, const ClipSource& source, AVDictionary** options,
                std::string* error);
  bool Drain(std::string* error);
  // Sends `frame` (frame `index` of the input) to the encoder.
  bool Encode(const AVFrame* frame, int64_t index, std::string* error);
  void NoteDescriptionLost();

  // Why writing failed: a file the muxer wanted to open that vfhost
  // refused, or else libav's reason for `status`.
  std::string WriteFailure(int status) const;

  std::string name_;
  std::string path_;              // where the clip is written
  std::string inputDescribed_;    // the input's name, for the notes
  MediaDescription description_;  // the input's
  // The files of a muxer that opens its own; gone after the muxer.
  std::unique_ptr<MuxerFiles> files_;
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
