#include "tools/media/video_render.h"

#ifndef SUND_HAVE_LIBAV

bool RenderVideo(const PluginModule&, const VideoRenderOptions&, std::string* error) {
  *error = "video is not supported in this build (it has no libav)";
  return false;
}

std::string VideoOutputRefusal(const std::string&) { return ""; }

int DefaultRenderJobs() { return 1; }

bool ParseFrameRate(const std::string&, int*, int*) { return false; }

#else

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/parseutils.h>
}

#include "tools/common/atomic_file.h"
#include "tools/common/progress.h"
#include "tools/common/sequence_names.h"
#include "tools/media/clip_output.h"
#include "tools/media/container_rules.h"
#include "tools/media/image_io.h"
#include "tools/media/libav_compat.h"
#include "tools/media/media_description.h"
#include "tools/media/media_input.h"
#include "tools/picture/picture.h"
#include "tools/process/signals.h"
#include "tools/session/key_args.h"

namespace {

// Frames in flight, all jobs together, stay within this. Each job has a
// slot of two frames (the decoded source and the rendered result), and three
// more slots feed the decoder and the encoder. Rendering takes a small part
// of a frame's time, so jobs beyond a few add memory, not speed: 96 MB runs
// 5 jobs on 1080p.
constexpr int64_t kFramesInFlightBytes = int64_t(96) << 20;
constexpr int kSlotsBesideJobs = 3;
constexpr int kFramesPerSlot = 2;

std::vector<KeySpec> DefaultVideoKeys(const PluginModule& module, int64_t frameCount) {
  if (frameCount > 1)
    return {{0, std::nullopt},
            {int32_t(std::min<int64_t>(frameCount - 1, INT32_MAX)), std::nullopt}};
  if (frameCount == 1) return {{0, std::nullopt}};
  const FilterInfo info = module.Describe();
  return {{info.keySpanFirst, std::nullopt}, {info.keySpanLast, std::nullopt}};
}

// Where rendered frames go: a clip, or one picture file per frame.
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual bool Write(const Picture& frame, int64_t pts, int64_t index, std::string* error) = 0;
  virtual bool CopyPacket(AVPacket* packet, std::string* error) = 0;
  // Completes the output and moves it into place together with the files
  // of `alongside` (the log): all of them or none.
  virtual bool Commit(OutputBatch* alongside, std::string* error) = 0;
  // Once committed: what of the input the output goes without, a note each.
  const std::vector<std::string>& leftOut() const { return leftOut_; }
  // Whether the output tells players how to turn its frames.
  virtual bool keepsRotation() const { return false; }

 protected:
  std::vector<std::string> leftOut_;
};

// What the clip is made from, of the input.
ClipSource ClipSourceOf(const MediaInput& input) {
  return ClipSource{input.name(), input.format(), input.videoStream()->index, input.frameRate(),
                    input.colours()};
}

class ClipSink : public FrameSink {
 public:
  explicit ClipSink(const std::string& path) : pending_(std::make_unique<PendingOutput>(path)) {}
  bool Open(const MediaInput& input, const Picture& first, const ClipSettings& settings,
            std::string* error) {
    clip_ = ClipOutput::Open(pending_->temporary(), pending_->path(), ClipSourceOf(input),
                             first.width, first.height, settings, error);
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
  bool Commit(OutputBatch* alongside, std::string* error) override {
    const bool finished = clip_->Finish(error);
    leftOut_ = clip_->leftOut();
    std::vector<std::unique_ptr<PendingOutput> > others = clip_->TakeOtherFiles();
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
  int first_;
  OutputBatch files_;
};

// One frame on its way through the pipeline. A slot belongs to the reader
// while free, to one render job while decoded, to the writer while rendered.
struct Slot {
  enum class State { kFree, kDecoded, kRendered };
  State state = State::kFree;
  int64_t frame = -1;  // its order among the frames read
  int64_t index = 0;   // its position in the whole input
  int64_t pts = 0;
  Picture source;  // decoded straight into, at the frames' size
  Picture target;
  int32_t position = 0;
  KeyParams params{};
};

class VideoRenderer {
 public:
  VideoRenderer(const PluginModule& module, const VideoRenderOptions& options, MediaInput& input)
      : module_(module), options_(options), input_(input) {}

  bool Run(std::string* error);

 private:
  bool StartSessions(std::string* error);
  void NoteMissingFrames() const;
  void NoteDroppedRotation() const;
  void NoteLeftOutStreams() const;
  void WarnOfDamagedFrames() const;
  void ReadFrames();
  void RenderFrames(HostSession* session);
  void WriteFrames(ProgressLine* progress);
  bool OpenSink(const Picture& first, std::string* error);
  bool CopyWaitingPackets(std::string* error);
  void Fail(const std::string& reason);
  // Runs a thread's work; memory running out there ends the render with a
  // reason instead of ending the process.
  template <typename Work>
  void FailingOnOutOfMemory(Work work) {
    try {
      work();
    } catch (const std::bad_alloc&) {
      Fail("out of memory");
    }
  }
  // With mutex_ held: the pipeline ended or failed, nobody waits any longer.
  void WakeEveryone() {
    slotFreed_.notify_all();
    frameDecoded_.notify_all();
    frameRendered_.notify_all();
  }
  bool Failed();

  const PluginModule& module_;
  const VideoRenderOptions& options_;
  MediaInput& input_;
  std::vector<std::unique_ptr<HostSession> > sessions_;
  std::unique_ptr<FrameSink> sink_;

  std::mutex mutex_;
  // Each party waits on its own signal: the reader for a free slot, the
  // render jobs for a decoded frame, the writer for the next rendered one.
  std::condition_variable slotFreed_;
  std::condition_variable frameDecoded_;
  std::condition_variable frameRendered_;
  std::vector<Slot> slots_;
  std::deque<int64_t> decoded_;      // frames waiting for a render job
  std::deque<Packet> otherPackets_;  // sound and subtitles waiting for the writer
  bool inputEnded_ = false;
  int64_t framesRead_ = 0;
  int64_t framesWritten_ = 0;
  bool failed_ = false;
  std::string failure_;
  std::string paramsTable_ = ParamsTableHeader();
};

void VideoRenderer::Fail(const std::string& reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!failed_ || failure_.empty()) {
    // A reason too long for the memory left is told short: this string
    // fits in the string itself, which takes nothing more.
    try {
      failure_ = reason;
    } catch (const std::bad_alloc&) {
      failure_ = "out of memory";
    }
  }
  failed_ = true;
  WakeEveryone();
}

bool VideoRenderer::Failed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_;
}

bool VideoRenderer::StartSessions(std::string* error) {
  const std::vector<KeySpec> keys =
      options_.keys.empty() ? DefaultVideoKeys(module_, input_.frameCount()) : options_.keys;
  // Each render job gets a key sequence of its own: the module's calls on
  // one sequence must not overlap.
  for (int job = 0; job < options_.jobs; ++job) {
    auto session = std::make_unique<HostSession>(module_);
    if (!session->SetKeys(keys, error)) return false;
    sessions_.push_back(std::move(session));
  }
  // A frame for every job, one being decoded and two being encoded: more
  // would only take memory and cache.
  slots_.resize(size_t(options_.jobs) + kSlotsBesideJobs);
  return true;
}

void VideoRenderer::ReadFrames() {
  input_.onOtherPacket = [this](AVPacket* packet) {
    Packet copy(av_packet_clone(packet));
    if (!copy) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    otherPackets_.push_back(std::move(copy));
    return true;
  };
  for (int64_t frame = 0;; ++frame) {
    Slot& slot = slots_[size_t(frame) % slots_.size()];
    {
      std::unique_lock<std::mutex> lock(mutex_);
      slotFreed_.wait(lock, [&] { return slot.state == Slot::State::kFree || failed_; });
      if (failed_) return;
    }
    std::string error;
    int64_t pts = AV_NOPTS_VALUE;
    const MediaInput::Read read = input_.NextFrame(&slot.source, &pts, &error);
    std::unique_lock<std::mutex> lock(mutex_);
    if (read == MediaInput::Read::kFrame) {
      slot.frame = frame;
      slot.index = input_.framePosition();
      slot.pts = pts;
      slot.state = Slot::State::kDecoded;
      decoded_.push_back(frame);
      framesRead_ = frame + 1;
      frameDecoded_.notify_one();
      continue;
    }
    if (read == MediaInput::Read::kFailed && !failed_) {
      failed_ = true;
      failure_ = error;
    }
    inputEnded_ = true;
    WakeEveryone();
    return;
  }
}

void VideoRenderer::RenderFrames(HostSession* session) {
  std::unique_ptr<RenderJob> job;
  // Keys that render nothing let every frame pass unchanged; decided here,
  // so that any other render that fails is an error.
  const bool framesPass = !session->RendersFrames();
  for (;;) {
    int64_t frame = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      frameDecoded_.wait(lock, [&] { return !decoded_.empty() || inputEnded_ || failed_; });
      if (failed_ || decoded_.empty()) return;
      frame = decoded_.front();
      decoded_.pop_front();
    }
    Slot& slot = slots_[size_t(frame) % slots_.size()];
    const Picture& source = slot.source;
    if (slot.target.width != source.width || slot.target.height != source.height)
      slot.target = Picture::Blank(source.width, source.height);
    // The job begins with the first frame, which gives the frames' size.
    if (!job) {
      job = std::make_unique<RenderJob>(*session, source.header());
      if (job->Begin() != VF_OK) {
        const std::string shown = session->TakeLastMessage();
        Fail("the module could not begin a render job" + (shown.empty() ? "" : ": " + shown));
        return;
      }
    }
    const int32_t position =
        session->HeldPosition(int32_t(std::min<int64_t>(slot.index, INT32_MAX)));
    if (job->Render(position, source.bits.data(), slot.target.bits.data()) != VF_OK) {
      const std::string shown = session->TakeLastMessage();
      if (!framesPass || !shown.empty()) {
        Fail("the module failed to render frame " + std::to_string(slot.index) + " of " +
             options_.input + (shown.empty() ? "" : ": " + shown));
        return;
      }
      std::memcpy(slot.target.bits.data(), source.bits.data(), source.bits.size());
    }
    slot.position = position;
    slot.params = KeyParams{0, 0};
    // The parameters are only reported, in the log; the render needs none.
    if (!options_.paramsLog.empty()) session->GetParams(position, &slot.params);
    std::lock_guard<std::mutex> lock(mutex_);
    slot.state = Slot::State::kRendered;
    frameRendered_.notify_one();
  }
}

bool VideoRenderer::OpenSink(const Picture& first, std::string* error) {
  ClipSettings settings;
  settings.videoCodec = options_.videoCodec;
  settings.pixelFormat = options_.pixelFormat;
  settings.copyAudio = options_.copyAudio;
  settings.copySubtitles = options_.copySubtitles;
  settings.encoderOptions = options_.encoderOptions;
  if (IsSequencePattern(options_.output)) {
    // A sequence made from a sequence keeps its numbers.
    const int number = options_.startNumber >= 0 ? options_.startNumber
                       : input_.isSequence()     ? input_.firstNumber()
                                                 : 0;
    sink_ = std::make_unique<SequenceSink>(options_.output, number, input_, settings);
    return true;
  }
  auto clip = std::make_unique<ClipSink>(options_.output);
  if (!clip->Open(input_, first, settings, error)) return false;
  sink_ = std::move(clip);
  return true;
}

// Sound and subtitles read so far go into the output before the next frame.
bool VideoRenderer::CopyWaitingPackets(std::string* error) {
  std::deque<Packet> waiting;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting.swap(otherPackets_);
  }
  for (Packet& packet : waiting)
    if (!sink_->CopyPacket(packet.get(), error)) return false;
  return true;
}

void VideoRenderer::WriteFrames(ProgressLine* progress) {
  for (int64_t frame = 0;; ++frame) {
    Slot& slot = slots_[size_t(frame) % slots_.size()];
    // Asked before every frame: a writer that never waits must notice too.
    if (Interrupted()) {
      Fail("interrupted");
      return;
    }
    {
      std::unique_lock<std::mutex> lock(mutex_);
      while (!failed_ && !(slot.state == Slot::State::kRendered && slot.frame == frame) &&
             !(inputEnded_ && frame >= framesRead_)) {
        frameRendered_.wait_for(lock, std::chrono::milliseconds(100));
        if (Interrupted() && !failed_) {
          failed_ = true;
          failure_ = "interrupted";
          WakeEveryone();
        }
      }
      if (failed_ || slot.state != Slot::State::kRendered || slot.frame != frame) return;
    }
    std::string error;
    if ((!sink_ && !OpenSink(slot.target, &error)) || !CopyWaitingPackets(&error) ||
        !sink_->Write(slot.target, slot.pts, slot.index, &error)) {
      Fail(error);
      return;
    }
    if (!options_.paramsLog.empty())
      paramsTable_ += ParamsTableRow(slot.index, slot.position, slot.params);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slot.state = Slot::State::kFree;
      framesWritten_ = frame + 1;
      slotFreed_.notify_one();
    }
    progress->Update(frame + 1);
  }
}

bool VideoRenderer::Run(std::string* error) {
  if (!StartSessions(error)) return false;
  ProgressLine progress(stderr, options_.showProgress, options_.terminal, input_.framesToRead());
  // The reader, the render jobs and (on this thread) the writer; whatever
  // fails to start or runs out of memory fails the render, and every thread
  // started is joined before anything goes.
  std::vector<std::thread> threads;
  threads.reserve(1 + sessions_.size());
  try {
    threads.push_back(
        ThreadWithoutInterrupts([this] { FailingOnOutOfMemory([this] { ReadFrames(); }); }));
    for (auto& session : sessions_) {
      HostSession* own = session.get();
      threads.push_back(ThreadWithoutInterrupts(
          [this, own] { FailingOnOutOfMemory([this, own] { RenderFrames(own); }); }));
    }
  } catch (const std::bad_alloc&) {
    Fail("out of memory");
  } catch (const std::system_error& failure) {
    Fail(std::string("cannot start the render threads: ") + failure.what());
  }
  if (!Failed()) FailingOnOutOfMemory([this, &progress] { WriteFrames(&progress); });
  if (!Failed() && Interrupted()) Fail("interrupted");
  for (std::thread& thread : threads) thread.join();

  if (!failed_ && framesWritten_ == 0) Fail(options_.input + ": no video frames");
  // The log is written under its temporary name, and moved into place
  // together with the output: a log that cannot be written leaves no output,
  // and an output that fails leaves no log.
  OutputBatch log;
  if (!failed_ && !options_.paramsLog.empty()) {
    std::string reason;
    if (!log.Add(options_.paramsLog, std::vector<uint8_t>(paramsTable_.begin(), paramsTable_.end()),
                 &reason))
      Fail(reason);
  }
  if (!failed_) {
    std::string reason;
    if (!CopyWaitingPackets(&reason) || !sink_->Commit(&log, &reason)) Fail(reason);
  }
  if (failed_) {
    progress.Abandon();
    sink_.reset();  // removes what was written
    *error = failure_;
    return false;
  }
  progress.Finish(framesWritten_);
  WarnOfDamagedFrames();
  NoteMissingFrames();
  NoteDroppedRotation();
  NoteLeftOutStreams();
  return true;
}

// Said once the render is done, below the progress line: each damaged
// frame that was rendered as the decoder concealed it, up to a few, and how
// many there were in all when more.
void VideoRenderer::WarnOfDamagedFrames() const {
  for (const std::string& warning : input_.damageWarnings())
    std::fprintf(stderr, "vfhost: warning: %s\n", warning.c_str());
  const int64_t damaged = input_.damagedFrames();
  if (damaged > int64_t(input_.damageWarnings().size()))
    std::fprintf(stderr,
                 "vfhost: warning: %s: %lld damaged frames in all (--strict refuses such "
                 "clips)\n",
                 options_.input.c_str(), static_cast<long long>(damaged));
}

// How far players are to turn the input's frames, in degrees clockwise
// (0 to 359); 0 when the input says nothing.
int ClockwiseRotation(const AVStream* stream) {
  const int32_t* matrix = StreamDisplayMatrix(stream);
  if (matrix == nullptr) return 0;
  const double anticlockwise = av_display_rotation_get(matrix);
  if (std::isnan(anticlockwise)) return 0;
  return ((-int(std::lround(anticlockwise))) % 360 + 360) % 360;
}

// The frames are rendered as stored; an output that cannot carry the
// rotation shows them so, and the user hears it rather than finds out.
void VideoRenderer::NoteDroppedRotation() const {
  const int rotation = ClockwiseRotation(input_.videoStream());
  if (rotation == 0 || sink_->keepsRotation()) return;
  std::fprintf(stderr,
               "vfhost: note: %s asks players to turn its frames %d degrees clockwise; %s cannot "
               "say so and shows them as stored (MP4 and MOV outputs keep the rotation)\n",
               options_.input.c_str(), rotation, options_.output.c_str());
}

void VideoRenderer::NoteLeftOutStreams() const {
  for (const std::string& note : sink_->leftOut())
    std::fprintf(stderr, "vfhost: note: %s\n", note.c_str());
}

// A clip cut short still renders what it holds; the user hears how much,
// and why reading stopped when it did not simply end.
void VideoRenderer::NoteMissingFrames() const {
  if (!input_.gapNote().empty())
    std::fprintf(stderr, "vfhost: note: %s\n", input_.gapNote().c_str());
  if (input_.stoppedAtRangeEnd()) return;
  const int64_t announced = input_.announcedFrames() - input_.packetsLeftOut();
  const int64_t came = input_.isSequence() ? framesWritten_ : input_.framesDecoded();
  const std::string& failure = input_.readFailure();
  const std::string why = failure.empty() ? "" : " (it could not be read on: " + failure + ")";
  if (announced > came) {
    std::fprintf(stderr,
                 "vfhost: note: %s: %lld of the %lld frames its container announces came%s\n",
                 options_.input.c_str(), static_cast<long long>(came),
                 static_cast<long long>(announced), why.c_str());
  } else if (!failure.empty()) {
    std::fprintf(stderr,
                 "vfhost: warning: %s: could not be read past frame %lld (%s); the frames before "
                 "it were rendered\n",
                 options_.input.c_str(), static_cast<long long>(came), failure.c_str());
  }
  if (options_.rangeEnd != INT64_MAX && !input_.isSequence() && came < options_.rangeEnd)
    std::fprintf(
        stderr, "vfhost: note: %s ends at frame %lld, before the end of --range %lld:%lld\n",
        options_.input.c_str(), static_cast<long long>(came - 1),
        static_cast<long long>(options_.rangeFirst), static_cast<long long>(options_.rangeEnd));
}

}  // namespace

namespace {

// The jobs whose frames in flight fit `budget` bytes; at least one.
int JobsWithin(int requested, int64_t frameBytes, int64_t budget) {
  const int64_t slots = std::max<int64_t>(0, budget) / (kFramesPerSlot * frameBytes);
  return int(std::clamp<int64_t>(slots - kSlotsBesideJobs, 1, requested));
}

}  // namespace

bool RenderVideo(const PluginModule& module, const VideoRenderOptions& requested,
                 std::string* error) {
  // A clip whose frames would not fit the memory at hand even with one job
  // is refused from its header.
  // SVT-AV1 writes its own log to standard error, a page of it at its
  // default level: held to warnings and errors, unless the user says
  // otherwise. Set before any thread of ours or libav's could read it.
  setenv("SVT_LOG", "2", 0);
  MediaLimits limits = requested.limits;
  limits.framesHeld = kFramesPerSlot * (1 + kSlotsBesideJobs);
  limits.memory = AvailableMemory();
  ReadOptions reading;
  reading.frames.rangeFirst = requested.rangeFirst;
  reading.frames.rangeEnd = requested.rangeEnd;
  reading.frames.startNumber = requested.startNumber;
  reading.frameRateNum = requested.frameRateNum;
  reading.frameRateDen = requested.frameRateDen;
  reading.frames.allowGaps = requested.allowGaps;
  auto input = MediaInput::Open(requested.input, limits, error, reading);
  if (!input) return false;
  VideoRenderOptions options = requested;
  const int32_t width = input->decoder()->width, height = input->decoder()->height;
  const int64_t frameBytes = std::max<int64_t>(1, FrameBytes(width, height));
  const bool machineTighter = limits.memory.bytes - kRunBaseBytes < kFramesInFlightBytes;
  const int64_t budget =
      machineTighter ? limits.memory.bytes - kRunBaseBytes : kFramesInFlightBytes;
  options.jobs = JobsWithin(requested.jobs, frameBytes, budget);
  if (options.jobs < requested.jobs) {
    const std::string within =
        machineTighter ? "the " + MemorySize(budget) + " that " + limits.memory.limit + " allows"
                       : MemorySize(kFramesInFlightBytes);
    std::fprintf(stderr,
                 "vfhost: note: --jobs %d lowered to %d: each job holds two %d x %d frames "
                 "(%s), and frames in flight stay within %s\n",
                 requested.jobs, options.jobs, width, height,
                 MemorySize(kFramesPerSlot * frameBytes).c_str(), within.c_str());
  }
  // Default keys span the clip: its frame count must be known; so must a
  // range's, for the progress line.
  if ((options.keys.empty() || options.showProgress) && !input->CountFrames(error)) return false;
  const bool ranged = options.rangeFirst > 0 || options.rangeEnd != INT64_MAX;
  if (ranged && input->framesToRead() == 0) {
    *error = input->name() + ": no frame at positions " + std::to_string(options.rangeFirst) +
             " to " + std::to_string(options.rangeEnd - 1) + " (it has " +
             std::to_string(input->frameCount()) + " frames)";
    return false;
  }
  VideoRenderer renderer(module, options, *input);
  return renderer.Run(error);
}

std::string VideoOutputRefusal(const std::string& output) {
  return IsSequencePattern(output) ? "" : MultiFileContainerRefusal(output);
}

int DefaultRenderJobs() { return 1; }

bool ParseFrameRate(const std::string& text, int* num, int* den) {
  AVRational rate{0, 1};
  if (av_parse_video_rate(&rate, text.c_str()) < 0 || rate.num <= 0 || rate.den <= 0) return false;
  *num = rate.num;
  *den = rate.den;
  return true;
}

#endif
