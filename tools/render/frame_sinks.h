// Where a video render's frames go: a clip, or one picture file per frame
// of a sequence. Either appears whole, together with the log, or not at all.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/common/atomic_file.h"
#include "tools/media/libav.h"
#include "tools/media/media_input.h"
#include "tools/picture/picture.h"
#include "tools/render/render_options.h"

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual bool Write(const Picture& frame, int64_t pts, int64_t index, std::string* error) = 0;
  virtual bool CopyPacket(AVPacket* packet, std::string* error) = 0;
  // The input's time of the frame after the last one written, when the
  // render stopped before the input's end (AV_NOPTS_VALUE: it did not).
  virtual void EndAt(int64_t) {}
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

// The number of an output sequence's file for position 0: --start-number,
// else a sequence input's first number, else 0.
int OutputFirstNumber(const RenderOptions& options, const MediaInput& input);

// Why an output sequence cannot number the frames of `input` up to the
// last position to be read (`lastPosition`) within kLastSequenceNumber;
// empty when it can or the output is no sequence.
std::string OutputNumbersRefusal(const RenderOptions& options, const MediaInput& input,
                                 int64_t lastPosition);

// The sink of `options.output` for the frames of `input`, the first of
// which is `first`; null with a reason when it cannot be opened.
std::unique_ptr<FrameSink> OpenFrameSink(const RenderOptions& options, const MediaInput& input,
                                         const Picture& first, std::string* error);
