// The pipeline of a video render in one process: a reader thread decodes
// the input straight into the plug-ins' frames, render jobs (a thread and a
// key sequence each) run the module over them, and the writer, on the
// calling thread, encodes the results in order, the input's sound and
// subtitles copied between them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "tools/common/progress.h"
#include "tools/media/libav.h"
#include "tools/media/media_input.h"
#include "tools/module/plugin_module.h"
#include "tools/picture/picture.h"
#include "tools/render/frame_sinks.h"
#include "tools/render/render_options.h"
#include "tools/session/host_session.h"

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
  // Renders `input` as `options` ask, with `jobs` render jobs.
  VideoRenderer(const PluginModule& module, const RenderOptions& options, int jobs,
                MediaInput& input)
      : module_(module), options_(options), jobs_(jobs), input_(input) {}

  // The output (and the log) appear only on success; false with a one-line
  // reason.
  bool Run(std::string* error);

 private:
  bool StartSessions(std::string* error);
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
  const RenderOptions& options_;
  const int jobs_;
  MediaInput& input_;
  std::vector<std::unique_ptr<HostSession>> sessions_;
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
