/*
 * Formats and prints the progress of a render. FormatProgress and FormatSummary build the text
 * from frames done and seconds elapsed. ProgressLine paces the writes and prints the text,
 * redrawing one line in place on a terminal and writing whole lines elsewhere. Finish or Abandon
 * end a line that is left open.
 */
#include "tools/common/progress.h"

#include <cmath>

namespace {

std::string Clock(double seconds) {
  // Rounds up, so 0.2 s left shows as 0:01 rather than 0:00, and 3725 s gives 1:02:05.
  const int64_t whole = int64_t(std::ceil(seconds));
  char text[32];
  if (whole >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", (long long)(whole / 3600),
                  (long long)(whole / 60 % 60), (long long)(whole % 60));
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", (long long)(whole / 60),
                  (long long)(whole % 60));
  return text;
}

}  // namespace

std::string FormatProgress(int64_t done, int64_t total, double seconds) {
  const double fps = seconds > 0 ? double(done) / seconds : 0.0;
  char text[96];
  if (total > 0 && done <= total) {
    // The time left is the remaining frames over the rate so far: 130 frames at 47.9 fps is about
    // 2.7 s, shown as 0:03.
    std::string left = fps > 0 ? Clock(double(total - done) / fps) : "-:--";
    std::snprintf(text, sizeof text, "frame %lld/%lld  %.1f fps  %s left", (long long)done,
                  (long long)total, fps, left.c_str());
  } else {
    std::snprintf(text, sizeof text, "frame %lld  %.1f fps", (long long)done, fps);
  }
  return text;
}

std::string FormatSummary(int64_t done, double seconds) {
  char text[96];
  std::snprintf(text, sizeof text, "%lld frames in %.1f s (%.1f fps)", (long long)done, seconds,
                seconds > 0 ? double(done) / seconds : 0.0);
  return text;
}

ProgressLine::ProgressLine(FILE* out, bool enabled, bool terminal, int64_t total)
    : out_(out), enabled_(enabled), terminal_(terminal), total_(total) {}

double ProgressLine::ElapsedSeconds() const {
  return std::chrono::duration<double>(Clock::now() - start_).count();
}

void ProgressLine::Update(int64_t done) {
  if (!enabled_) return;
  const auto now = Clock::now();
  const auto interval = terminal_ ? std::chrono::milliseconds(250) : std::chrono::seconds(2);
  // The first call always draws; later calls wait 250 ms on a terminal or 2 s elsewhere.
  if (shown_ && now - lastShown_ < interval) return;
  lastShown_ = now;
  shown_ = true;
  const std::string line = FormatProgress(done, total_, ElapsedSeconds());
  if (terminal_)
    std::fprintf(out_, "\r%-48s", line.c_str());
  else
    std::fprintf(out_, "%s\n", line.c_str());
  std::fflush(out_);
}

void ProgressLine::Finish(int64_t done) {
  if (!enabled_) return;
  const std::string line = FormatSummary(done, ElapsedSeconds());
  // Finish is not rate-limited; on a terminal it overwrites the progress line and ends it with a
  // newline.
  std::fprintf(out_, terminal_ ? "\r%-48s\n" : "%s\n", line.c_str());
  std::fflush(out_);
}

void ProgressLine::Abandon() {
  // Only a line drawn in place can be left open, because elsewhere every line already ends with a
  // newline.
  if (enabled_ && terminal_ && shown_) std::fprintf(out_, "\n");
}
