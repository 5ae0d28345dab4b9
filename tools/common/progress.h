// The progress line of a long render on standard error: frames done of the
// total, frames per second and the time left.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

// "frame 120/250  47.9 fps  0:03 left"; the total and time left are left
// out while the total is unknown (total <= 0) or already passed.
std::string FormatProgress(int64_t done, int64_t total, double seconds);
// "250 frames in 5.2 s (47.9 fps)".
std::string FormatSummary(int64_t done, double seconds);

class ProgressLine {
 public:
  // On a terminal the line is redrawn in place; elsewhere (a log) a new line
  // is written every few seconds.
  ProgressLine(FILE* out, bool enabled, bool terminal, int64_t total);
  void Update(int64_t done);
  // Ends the line with the summary.
  void Finish(int64_t done);
  // Ends a line drawn in place, so that an error message starts afresh.
  void Abandon();
  double ElapsedSeconds() const;

 private:
  using Clock = std::chrono::steady_clock;
  FILE* out_;
  bool enabled_;
  bool terminal_;
  int64_t total_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point lastShown_ = start_;
  bool shown_ = false;
};
