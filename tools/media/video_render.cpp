#include "tools/media/video_render.h"

#ifdef _WIN32

bool ProbeVideo(const std::string&, VideoInfo*, std::string* error) {
  *error = "video is not supported in this build (it needs ffmpeg child processes)";
  return false;
}

bool RenderVideo(const PluginModule&, const VideoRenderOptions&, std::string* error) {
  return ProbeVideo("", nullptr, error);
}

int DefaultRenderJobs() { return 1; }

void InstallInterruptHandlers() {}

#else

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "tools/common/atomic_file.h"
#include "tools/common/child_process.h"
#include "tools/common/progress.h"
#include "tools/picture/picture.h"
#include "tools/session/key_args.h"

namespace {

volatile sig_atomic_t interruptSignal = 0;

void NoteInterrupt(int signal) { interruptSignal = signal; }
bool Interrupted() { return interruptSignal != 0; }

// Runs `body` on a new thread that never takes the interrupt signals, so
// they reach the main thread, whose blocking writes they cut short.
template <typename Body>
std::thread ThreadWithoutInterrupts(Body body) {
  sigset_t interrupts, previous;
  sigemptyset(&interrupts);
  sigaddset(&interrupts, SIGINT);
  sigaddset(&interrupts, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &interrupts, &previous);
  std::thread thread(std::move(body));
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return thread;
}

// ffmpeg reads a name with a colon as a protocol; "file:" keeps every local
// path a path.
std::string FileUrl(const std::string& path) { return "file:" + path; }

// A child's "X not found on PATH" as our users need it.
std::string Explain(const std::string& startError) {
  if (startError.size() > 17 &&
      startError.compare(startError.size() - 17, 17, "not found on PATH") == 0)
    return "ffmpeg not found (" + startError + "; video needs ffmpeg and ffprobe)";
  return startError;
}

// "ffmpeg failed while WHAT", with its last words when it left any.
std::string FfmpegFailure(const ChildProcess& child, const std::string& what) {
  const std::string said = child.LastErrorLine();
  return "ffmpeg failed while " + what + (said.empty() ? "" : ": " + said);
}

std::map<std::string, std::string> ParseFlat(const std::string& text) {
  std::map<std::string, std::string> values;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const size_t equals = line.find('=');
    if (equals != std::string::npos) {
      std::string value = line.substr(equals + 1);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
      values[line.substr(0, equals)] = value;
    }
    start = end + 1;
  }
  return values;
}

bool IsCount(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

bool ParseRate(const std::string& text, double* rate) {
  const size_t slash = text.find('/');
  const double num = std::atof(text.substr(0, slash).c_str());
  const double den = slash == std::string::npos ? 1.0 : std::atof(text.substr(slash + 1).c_str());
  if (!(num > 0) || !(den > 0)) return false;
  *rate = num / den;
  return true;
}

std::vector<std::string> DecoderCommand(const std::string& input) {
  // Every decoded frame once, none added or dropped to even out the rate:
  // frame i of the clip is frame i of the pipe and key position i.
  // clang-format off
  return {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error",
          "-noautorotate", "-i", FileUrl(input),
          "-map", "0:v:0", "-fps_mode", "passthrough",
          "-f", "rawvideo", "-pix_fmt", "bgr24", "pipe:1"};
  // clang-format on
}

std::vector<std::string> EncoderCommand(const VideoRenderOptions& options, const VideoInfo& info,
                                        const std::string& temporary) {
  const std::string size = std::to_string(info.width) + "x" + std::to_string(info.height);
  // clang-format off
  std::vector<std::string> command = {
      "ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
      "-f", "rawvideo", "-pix_fmt", "bgr24", "-s", size, "-framerate", info.frameRate,
      "-i", "pipe:0"};
  // clang-format on
  if (options.copyAudio) {
    // The sound of the input, as it is, when there is any.
    const std::vector<std::string> audio = {
        "-i", FileUrl(options.input), "-map", "0:v:0", "-map", "1:a?", "-c:a", "copy"};
    command.insert(command.end(), audio.begin(), audio.end());
  }
  if (!options.videoCodec.empty()) {
    command.push_back("-c:v");
    command.push_back(options.videoCodec);
  }
  const std::string pixelFormat = !options.pixelFormat.empty() ? options.pixelFormat
                                  : options.videoCodec.empty() ? "yuv420p"
                                                               : "";
  if (!pixelFormat.empty()) {
    command.push_back("-pix_fmt");
    command.push_back(pixelFormat);
  }
  // No encoder version strings or random IDs: the same input gives the same file.
  for (const char* arg : {"-fflags", "+bitexact", "-flags:v", "+bitexact"}) command.push_back(arg);
  command.push_back(FileUrl(temporary));
  return command;
}

std::vector<KeySpec> DefaultVideoKeys(const PluginModule& module, int64_t frameCount) {
  if (frameCount > 1)
    return {{0, std::nullopt},
            {int32_t(std::min<int64_t>(frameCount - 1, INT32_MAX)), std::nullopt}};
  if (frameCount == 1) return {{0, std::nullopt}};
  const FilterInfo info = module.Describe();
  return {{info.keySpanFirst, std::nullopt}, {info.keySpanLast, std::nullopt}};
}

// One frame on its way through the pipeline. A slot belongs to the reader
// while free, to one render job while decoded, to the writer while rendered.
struct Slot {
  enum class State { kFree, kDecoded, kRendered };
  State state = State::kFree;
  int64_t frame = -1;
  std::vector<uint8_t> packedIn;
  std::vector<uint8_t> packedOut;
  int32_t position = 0;
  KeyParams params{};
};

class VideoRenderer {
 public:
  VideoRenderer(const PluginModule& module, const VideoRenderOptions& options,
                const VideoInfo& info)
      : module_(module),
        options_(options),
        info_(info),
        frameBytes_(size_t(info.width) * 3 * size_t(info.height)) {}

  bool Run(std::string* error);

 private:
  bool StartSessions(std::string* error);
  bool StartChildren(const std::string& temporary, std::string* error);
  void ReadFrames();
  void RenderFrames(HostSession* session);
  void WriteFrames(ProgressLine* progress);
  void Fail(const std::string& reason);
  // With mutex_ held: the pipeline ended or failed, nobody waits any longer.
  void WakeEveryone() {
    slotFreed_.notify_all();
    frameDecoded_.notify_all();
    frameRendered_.notify_all();
  }
  bool Failed();
  // After the pipeline: the children's verdicts, the first failure wins.
  bool Finish(std::string* error);

  const PluginModule& module_;
  const VideoRenderOptions& options_;
  const VideoInfo& info_;
  const size_t frameBytes_;
  std::vector<std::unique_ptr<HostSession> > sessions_;
  ChildProcess decoder_;
  ChildProcess encoder_;

  std::mutex mutex_;
  // Each party waits on its own signal: the reader for a free slot, the
  // render jobs for a decoded frame, the writer for the next rendered one.
  std::condition_variable slotFreed_;
  std::condition_variable frameDecoded_;
  std::condition_variable frameRendered_;
  std::vector<Slot> slots_;
  std::deque<int64_t> decoded_;  // frames waiting for a render job
  bool inputEnded_ = false;
  int64_t framesRead_ = 0;
  int64_t framesWritten_ = 0;
  bool failed_ = false;
  std::string failure_;
  std::string paramsTable_ = ParamsTableHeader();
};

void VideoRenderer::Fail(const std::string& reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!failed_) failure_ = reason;
  failed_ = true;
  WakeEveryone();
}

bool VideoRenderer::Failed() {
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_;
}

bool VideoRenderer::StartSessions(std::string* error) {
  const std::vector<KeySpec> keys =
      options_.keys.empty() ? DefaultVideoKeys(module_, info_.frameCount) : options_.keys;
  // Each render job gets a key sequence of its own: the module's calls on
  // one sequence must not overlap.
  for (int job = 0; job < options_.jobs; ++job) {
    auto session = std::make_unique<HostSession>(module_);
    if (!session->SetKeys(keys, error)) return false;
    sessions_.push_back(std::move(session));
  }
  // A frame for every job, one being read and two being written: more would
  // only take memory and cache.
  slots_.resize(size_t(options_.jobs) + 3);
  for (Slot& slot : slots_) {
    slot.packedIn.resize(frameBytes_);
    slot.packedOut.resize(frameBytes_);
  }
  return true;
}

bool VideoRenderer::StartChildren(const std::string& temporary, std::string* error) {
  ChildProcess::Options decode, encode;
  decode.pipeStdout = true;
  encode.pipeStdin = true;
  std::string reason;
  if (!decoder_.Start(DecoderCommand(options_.input), decode, &reason) ||
      !encoder_.Start(EncoderCommand(options_, info_, temporary), encode, &reason)) {
    *error = Explain(reason);
    return false;
  }
  // The writer must notice an interruption even while the encoder is stuck.
  encoder_.MakeStdinNonBlocking();
  return true;
}

void VideoRenderer::ReadFrames() {
  for (int64_t frame = 0;; ++frame) {
    Slot& slot = slots_[size_t(frame) % slots_.size()];
    {
      std::unique_lock<std::mutex> lock(mutex_);
      slotFreed_.wait(lock, [&] { return slot.state == Slot::State::kFree || failed_; });
      if (failed_) return;
    }
    const int64_t got = ReadFull(decoder_.stdoutFd(), slot.packedIn.data(), frameBytes_);
    std::unique_lock<std::mutex> lock(mutex_);
    if (got == int64_t(frameBytes_)) {
      slot.frame = frame;
      slot.state = Slot::State::kDecoded;
      decoded_.push_back(frame);
      framesRead_ = frame + 1;
      frameDecoded_.notify_one();
      continue;
    }
    if (got != 0 && !failed_) {
      failed_ = true;
      failure_ = got < 0 ? "cannot read the decoded frames: " + LastSystemError()
                         : "ffmpeg stopped in the middle of frame " + std::to_string(frame) +
                               " of " + options_.input;
    }
    inputEnded_ = true;
    WakeEveryone();
    return;
  }
}

void VideoRenderer::RenderFrames(HostSession* session) {
  Picture source = Picture::Blank(info_.width, info_.height);
  Picture target = source;
  RenderJob job(*session, source.header());
  if (job.Begin() != VF_OK) {
    const std::string shown = TakeLastHostMessage();
    Fail("the module could not begin a render job" + (shown.empty() ? "" : ": " + shown));
    return;
  }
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
    UnpackTopDown(slot.packedIn.data(), PackedOrder::kBgr, &source);
    const int32_t position = session->HeldPosition(int32_t(std::min<int64_t>(frame, INT32_MAX)));
    if (job.Render(position, source.bits.data(), target.bits.data()) != VF_OK) {
      const std::string shown = TakeLastHostMessage();
      if (!shown.empty()) {
        Fail("the module failed to render frame " + std::to_string(frame) + ": " + shown);
        return;
      }
      // A job begun with a mode other than 0 renders nothing: the frame
      // passes unchanged.
      target.bits = source.bits;
    }
    PackTopDown(target, PackedOrder::kBgr, slot.packedOut.data());
    slot.position = position;
    slot.params = KeyParams{0, 0};
    // The parameters are only reported, in the log; the render needs none.
    if (!options_.paramsLog.empty()) session->GetParams(position, &slot.params);
    std::lock_guard<std::mutex> lock(mutex_);
    slot.state = Slot::State::kRendered;
    frameRendered_.notify_one();
  }
}

void VideoRenderer::WriteFrames(ProgressLine* progress) {
  for (int64_t frame = 0;; ++frame) {
    Slot& slot = slots_[size_t(frame) % slots_.size()];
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
    if (!WriteAll(encoder_.stdinFd(), slot.packedOut.data(), frameBytes_, Interrupted)) {
      if (Interrupted()) {
        Fail("interrupted");
        return;
      }
      encoder_.Wait();
      Fail(FfmpegFailure(encoder_,
                         "encoding " + options_.output + " at frame " + std::to_string(frame)));
      return;
    }
    if (!options_.paramsLog.empty())
      paramsTable_ += ParamsTableRow(frame, slot.position, slot.params);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slot.state = Slot::State::kFree;
      framesWritten_ = frame + 1;
      slotFreed_.notify_one();
    }
    progress->Update(frame + 1);
  }
}

bool VideoRenderer::Finish(std::string* error) {
  // The encoder may still be writing out its last frames; an interruption
  // then ends it too.
  const int encoderStatus = encoder_.Wait(Interrupted);
  const int decoderStatus = decoder_.Wait(Interrupted);
  if (Interrupted() && !failed_) {
    failed_ = true;
    failure_ = "interrupted";
  }
  if (failed_) {
    *error = failure_;
    return false;
  }
  if (decoderStatus != 0) {
    *error = FfmpegFailure(decoder_, "decoding " + options_.input + " (exit status " +
                                         std::to_string(decoderStatus) + ")");
    return false;
  }
  if (encoderStatus != 0) {
    *error = FfmpegFailure(encoder_, "encoding " + options_.output + " (exit status " +
                                         std::to_string(encoderStatus) + ")");
    return false;
  }
  if (framesWritten_ == 0) {
    *error = options_.input + ": no video frames";
    return false;
  }
  return true;
}

bool VideoRenderer::Run(std::string* error) {
  if (!StartSessions(error)) return false;
  PendingOutput output(options_.output);
  if (!StartChildren(output.temporary(), error)) return false;

  ProgressLine progress(stderr, options_.showProgress, options_.terminal, info_.frameCount);
  std::thread reader = ThreadWithoutInterrupts([this] { ReadFrames(); });
  std::vector<std::thread> jobs;
  for (auto& session : sessions_) {
    HostSession* own = session.get();
    jobs.push_back(ThreadWithoutInterrupts([this, own] { RenderFrames(own); }));
  }
  WriteFrames(&progress);

  if (Failed()) {
    decoder_.Terminate();  // unblocks the reader
    encoder_.Terminate();
  }
  encoder_.CloseStdin();
  reader.join();
  for (std::thread& job : jobs) job.join();
  decoder_.CloseStdout();
  const bool succeeded = Finish(error);
  if (!succeeded) {
    progress.Abandon();
    return false;
  }
  if (!options_.paramsLog.empty() &&
      !WriteFileAtomically(options_.paramsLog,
                           std::vector<uint8_t>(paramsTable_.begin(), paramsTable_.end()), error))
    return false;
  if (!output.Commit(error)) return false;
  progress.Finish(framesWritten_);
  return true;
}

}  // namespace

bool ProbeVideo(const std::string& path, VideoInfo* info, std::string* error) {
  const CapturedRun probe = RunCaptured(
      {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
       "stream=width,height,r_frame_rate,avg_frame_rate,nb_frames,duration:format=duration", "-of",
       "flat", FileUrl(path)});
  if (!probe.started) {
    *error = Explain(probe.startError);
    return false;
  }
  if (probe.status != 0) {
    const std::string said = LastLine(probe.err);
    *error = path + ": not a picture or a video ffmpeg can read" +
             (said.empty() ? "" : " (" + said + ")");
    return false;
  }
  std::map<std::string, std::string> values = ParseFlat(probe.out);
  const int64_t width = std::atoll(values["streams.stream.0.width"].c_str());
  const int64_t height = std::atoll(values["streams.stream.0.height"].c_str());
  if (width <= 0 || height <= 0) {
    *error = path + ": no video stream";
    return false;
  }
  if (!PictureSizeFits(width, height, 24)) {
    *error = path + ": frames too large (" + std::to_string(width) + " x " +
             std::to_string(height) + ")";
    return false;
  }
  info->width = int32_t(width);
  info->height = int32_t(height);
  double rate = 0;
  for (const char* key : {"streams.stream.0.r_frame_rate", "streams.stream.0.avg_frame_rate"})
    if (ParseRate(values[key], &rate)) {
      info->frameRate = values[key];
      break;
    }
  const std::string frames = values["streams.stream.0.nb_frames"];
  double duration = std::atof(values["streams.stream.0.duration"].c_str());
  if (!(duration > 0)) duration = std::atof(values["format.duration"].c_str());
  if (IsCount(frames)) {
    info->frameCount = std::atoll(frames.c_str());
    return true;
  }
  // Containers like Matroska keep no frame count: count the packets, which
  // reads the file but decodes nothing; failing that, estimate.
  const CapturedRun count =
      RunCaptured({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets",
                   "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", FileUrl(path)});
  const std::string packets = LastLine(count.out);
  if (count.status == 0 && IsCount(packets))
    info->frameCount = std::atoll(packets.c_str());
  else if (duration > 0 && rate > 0)
    info->frameCount = int64_t(duration * rate + 0.5);
  return true;
}

bool RenderVideo(const PluginModule& module, const VideoRenderOptions& options,
                 std::string* error) {
  VideoInfo info;
  if (!ProbeVideo(options.input, &info, error)) return false;
  VideoRenderer renderer(module, options, info);
  return renderer.Run(error);
}

int DefaultRenderJobs() { return int(std::max(1u, std::thread::hardware_concurrency())); }

void InstallInterruptHandlers() {
  struct sigaction action {};
  action.sa_handler = NoteInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

#endif
