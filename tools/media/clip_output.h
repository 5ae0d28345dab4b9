// Frames into a clip through libavcodec and libavformat: our frames
// encoded, the input's sound and subtitles copied packet for packet, its
// tags, chapters and timecode carried over.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tools/common/atomic_file.h"
#include "tools/media/libav.h"
#include "tools/media/media_description.h"
#include "tools/media/media_options.h"
#include "tools/media/muxer_files.h"
#include "tools/media/pixel_conversion.h"
#include "tools/media/time_mending.h"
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
  // The time (the video stream's time base) that becomes 0, as a cut makes
  // it: a range's first frame's; AV_NOPTS_VALUE: the file's start.
  int64_t origin = AV_NOPTS_VALUE;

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
  // The input's time (its time base) of the frame after the last one
  // written, when there is one: the last frame lasts until then.
  void EndAt(int64_t pts) { endPts_ = pts; }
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
  // Writes the encoded frames whose durations are known: each lasts until
  // the next frame's time, the last until the end (`ending`).
  bool WriteTimedPackets(bool ending, std::string* error);
  // How long the frame at `pts` (the encoder's time base) lasts when it is
  // the last.
  int64_t LastDuration(int64_t pts) const;
  // Sends `frame` (frame `index` of the input) to the encoder.
  bool Encode(const AVFrame* frame, int64_t index, std::string* error);
  // A frame's time stamp in the encoder's time base, counted from the
  // first frame's.
  int64_t EncoderTime(int64_t pts);
  // Writes the pending frame, its time put back in line when it is far
  // out of line with the frame before and `next`, the time of the frame
  // after it (AV_NOPTS_VALUE: none).
  bool WritePending(int64_t next, std::string* error);
  // Writes the frame in frame_ at `pts` (the encoder's time base).
  bool WriteConverted(int64_t pts, int64_t index, std::string* error);
  void NoteDescriptionLost();
  // Notes of the damage in the input's streams that was mended or left out.
  void NoteDamageMended();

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
  int64_t startShift_ = 0;                       // taken off every time stamp, in shiftTimeBase_
  AVRational shiftTimeBase_{1, AV_TIME_BASE};
  int64_t firstPts_ = AV_NOPTS_VALUE;  // the first frame's time, in the input's time base
  int64_t lastPts_ = AV_NOPTS_VALUE;
  AVRational rate_{25, 1};           // the frame rate written
  int64_t endPts_ = AV_NOPTS_VALUE;  // see EndAt()
  // Encoded frames waiting for the time of the frame after them, and the
  // times (the encoder's) of the frames sent: all that those need, and
  // those whose packets are not written yet.
  std::deque<Packet> heldVideo_;
  std::set<int64_t> framesSent_, framesUnwritten_;
  int64_t frameStep_ = 1;      // one frame in the encoder's time base
  bool countsFrames_ = false;  // the container keeps frames, not their times
  int64_t framesRepeated_ = 0, framesDropped_ = 0;
  std::map<int, AVStream*> copied_;           // input stream index -> output stream
  std::map<int, AVRational> copiedTimeBase_;  // input stream index -> its time base
  std::vector<std::string> leftOut_;          // see leftOut()
  std::map<int, std::string> copiedNames_;    // input stream index -> its name in notes
  CopiedTimes copiedTimes_;
  bool refuseDamage_ = false;
  // The frame converted last, written once the time of the frame after it
  // tells whether its own is far out of line.
  Frame pending_{av_frame_alloc()};
  bool havePending_ = false;
  int64_t pendingPts_ = AV_NOPTS_VALUE, pendingIndex_ = 0;
  int64_t timesMended_ = 0;
  std::string firstTimeMended_;  // which frame, and its time stamp
  int subtitlesCopied_ = 0;
  bool masterPlaylist_ = false;  // the name given is a master playlist's (HLS with subtitles)
};
