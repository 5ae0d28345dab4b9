#include "tools/render/render_pipeline.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>

#include "tools/process/signals.h"
#include "tools/render/job_budget.h"
#include "tools/render/render_notes.h"
#include "tools/session/key_args.h"

namespace {

std::vector<KeySpec> DefaultVideoKeys(const PluginModule& module, int64_t frameCount) {
  if (frameCount > 1)
    return {{0, std::nullopt},
            {int32_t(std::min<int64_t>(frameCount - 1, INT32_MAX)), std::nullopt}};
  if (frameCount == 1) return {{0, std::nullopt}};
  const FilterInfo info = module.Describe();
  return {{info.keySpanFirst, std::nullopt}, {info.keySpanLast, std::nullopt}};
}

}  // namespace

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
  for (int job = 0; job < jobs_; ++job) {
    auto session = std::make_unique<HostSession>(module_);
    if (!session->SetKeys(keys, error)) return false;
    sessions_.push_back(std::move(session));
  }
  // A frame for every job, one being decoded and two being encoded: more
  // would only take memory and cache.
  slots_.resize(size_t(jobs_) + kSlotsBesideJobs);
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
  sink_ = OpenFrameSink(options_, input_, first, error);
  return sink_ != nullptr;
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

  if (!failed_ && framesWritten_ == 0) Fail(input_.NoFramesReason());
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
    sink_->EndAt(input_.rangeEndPts());
    if (!CopyWaitingPackets(&reason) || !sink_->Commit(&log, &reason)) Fail(reason);
  }
  if (failed_) {
    progress.Abandon();
    sink_.reset();  // removes what was written
    *error = failure_;
    return false;
  }
  progress.Finish(framesWritten_);
  PrintRenderNotes(input_, *sink_, options_, framesWritten_);
  return true;
}
