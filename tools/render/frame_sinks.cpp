#include "tools/render/frame_sinks.h"

#include <utility>

#include "tools/common/sequence_names.h"
#include "tools/media/clip_output.h"
#include "tools/media/image_io.h"
#include "tools/media/media_description.h"

namespace {

// What the clip is made from, of the input. A range that starts inside the
// input starts at 0, as a cut does.
ClipSource ClipSourceOf(const MediaInput& input, const ReadOptions& read) {
  const int64_t origin = read.frames.rangeFirst > 0 ? input.firstFramePts() : AV_NOPTS_VALUE;
  return ClipSource{input.name(),      input.format(),  input.videoStream()->index,
                    input.frameRate(), input.colours(), origin};
}

class ClipSink : public FrameSink {
 public:
  explicit ClipSink(const std::string& path) : pending_(std::make_unique<PendingOutput>(path)) {}
  bool Open(const ClipSource& source, const Picture& first, const ClipSettings& settings,
            std::string* error) {
    clip_ = ClipOutput::Open(pending_->temporary(), pending_->path(), source, first.width,
                             first.height, settings, error);
    if (clip_ == nullptr) return false;
    keepsRotation_ = clip_->keepsRotation();
    return true;
  }
  bool keepsRotation() const override { return keepsRotation_; }
  bool Write(const Picture& frame, int64_t pts, int64_t index, std::string* error) override {
    return clip_->WriteFrame(frame, pts, index, error);
  }
  bool CopyPacket(AVPacket* packet, std::string* error) override {
    return clip_->CopyPacket(packet, error);
  }
  void EndAt(int64_t pts) override { clip_->EndAt(pts); }
  bool Commit(OutputBatch* alongside, std::string* error) override {
    const bool finished = clip_->Finish(error);
    leftOut_ = clip_->leftOut();
    std::vector<std::unique_ptr<PendingOutput>> others = clip_->TakeOtherFiles();
    clip_.reset();
    if (!finished) return false;
    for (auto& other : others) alongside->Adopt(std::move(other));
    alongside->Adopt(std::move(pending_));
    return alongside->Commit(error);
  }

 private:
  std::unique_ptr<PendingOutput> pending_;
  std::unique_ptr<ClipOutput> clip_;
  bool keepsRotation_ = false;
};

// Frame i goes to the pattern's number first + i. Every file is written
// under a temporary name as it comes, and all of them are moved into place
// only when the sequence is complete: a failure or a signal leaves none of
// them, and older files of the same names as they were.
class SequenceSink : public FrameSink {
 public:
  SequenceSink(const std::string& pattern, int first, const MediaInput& input,
               const ClipSettings& settings)
      : pattern_(pattern), first_(first) {
    NoteLeftOut(input, settings);
  }
  bool Write(const Picture& frame, int64_t, int64_t index, std::string* error) override {
    // Known before the render where the input tells how many frames it has.
    if (first_ + index > kLastSequenceNumber) {
      *error = pattern_ + ": frame " + std::to_string(index) + " would be numbered " +
               std::to_string(first_ + index) + ", past " + std::to_string(kLastSequenceNumber) +
               ", the highest number a file of a sequence may have";
      return false;
    }
    const std::string path = SequenceFileName(pattern_, int(first_ + index));
    std::vector<uint8_t> bytes;
    if (!EncodePicture(frame, FormatFromExtension(pattern_), &bytes, error)) {
      *error = "cannot write " + path + ": " + *error;
      return false;
    }
    return files_.Add(path, bytes, error);
  }
  bool CopyPacket(AVPacket* packet, std::string*) override {
    av_packet_unref(packet);  // pictures have no sound
    return true;
  }
  bool Commit(OutputBatch* alongside, std::string* error) override {
    files_.Merge(alongside);
    return files_.Commit(error);
  }

 private:
  // Pictures hold nothing but pixels: the sound and subtitles the user did
  // not leave out, and the input's tags, chapters and timecode, are named.
  void NoteLeftOut(const MediaInput& input, const ClipSettings& settings) {
    const AVFormatContext* format = input.format();
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      const AVMediaType type = format->streams[i]->codecpar->codec_type;
      if ((type == AVMEDIA_TYPE_AUDIO && settings.copyAudio) ||
          (type == AVMEDIA_TYPE_SUBTITLE && settings.copySubtitles))
        leftOut_.push_back(pattern_ + ": " + av_get_media_type_string(type) + " stream " +
                           std::to_string(i) + " (" +
                           avcodec_get_name(format->streams[i]->codecpar->codec_id) + ") of " +
                           input.name() + " left out: a picture sequence holds none");
    }
    const std::string lost =
        DescriptionLost(DescribeMedia(format, input.videoStream()->index), MediaDescription());
    if (!lost.empty())
      leftOut_.push_back(pattern_ + ": left out of " + input.name() +
                         ", as a picture sequence cannot hold them: " + lost);
  }

  std::string pattern_;
  int64_t first_;
  OutputBatch files_;
};

}  // namespace

// A sequence made from a sequence keeps its numbers.
int OutputFirstNumber(const RenderOptions& options, const MediaInput& input) {
  const int startNumber = options.read.frames.startNumber;
  return startNumber >= 0 ? startNumber : input.isSequence() ? input.firstNumber() : 0;
}

std::string OutputNumbersRefusal(const RenderOptions& options, const MediaInput& input,
                                 int64_t lastPosition) {
  if (!IsSequencePattern(options.output) || lastPosition < 0) return "";
  const int64_t first = OutputFirstNumber(options, input);
  if (first + lastPosition <= kLastSequenceNumber) return "";
  return options.output + ": numbered from " + std::to_string(first) +
         ", its frames would go up to " + std::to_string(first + lastPosition) + ", past " +
         std::to_string(kLastSequenceNumber) +
         ", the highest number a file of a sequence may have (give a lower --start-number)";
}

std::unique_ptr<FrameSink> OpenFrameSink(const RenderOptions& options, const MediaInput& input,
                                         const Picture& first, std::string* error) {
  if (IsSequencePattern(options.output))
    return std::make_unique<SequenceSink>(options.output, OutputFirstNumber(options, input), input,
                                          options.clip);
  auto clip = std::make_unique<ClipSink>(options.output);
  if (!clip->Open(ClipSourceOf(input, options.read), first, options.clip, error)) return nullptr;
  return clip;
}
