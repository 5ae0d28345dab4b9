// Damaged data in what a clip's decoder is given: what a picture or a
// sequence's file refuses, and a clip renders as the decoder conceals it
// (or leaves out where the decoder rejects it), with a warning for each of
// the first frames it touches.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/media/libav.h"

// What is wrong with `frame`, just decoded, or empty when nothing is: the
// decoder's own words logged for its packet when it logged any (the packets
// sent so far when the frame does not say which), else what its flags say.
std::string FrameDamage(const AVFrame* frame, DecoderLog* log, int64_t packetsSent);

class DecodeDamage {
 public:
  // Whether damage refuses the input, rather than being rendered.
  void Refuse(bool refuse) { refuse_ = refuse; }
  bool refused() const { return refuse_; }

  // A frame with `damage` (empty: none) at `where`: noted, or false with a
  // reason when damage is refused.
  bool AcceptFrame(const std::string& damage, const std::string& where, std::string* error);
  // Whether data the decoder rejected with `status` is damage a clip goes on
  // without, as ffmpeg does; anything else (memory, threads) is a failure.
  bool TakesRejectedData(int status) const;
  // Notes data of `input` the decoder rejected for `reason`, before frame
  // `nextFrame`.
  void NoteRejectedData(const std::string& input, int64_t nextFrame, const std::string& reason);
  // Reading failed with `status` at `where`: a clip cut inside a packet
  // ends there, its frames so far rendered; else false with a reason.
  bool AcceptReadFailure(const std::string& where, int status, std::string* error);

  // Frames rendered with damage, and a warning for each of the first.
  int64_t frames() const { return frames_; }
  const std::vector<std::string>& warnings() const { return warnings_; }
  // Why the clip could not be read to its end, or empty.
  const std::string& readFailure() const { return readFailure_; }

 private:
  void Warn(const std::string& warning);

  bool refuse_ = false;
  int64_t frames_ = 0;
  std::vector<std::string> warnings_;
  std::string readFailure_;
};
