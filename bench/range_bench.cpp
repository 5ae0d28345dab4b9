// What a piece of a clip costs vfhost, in user CPU time of the vfhost
// process (its rusage as a child): the last 50 frames of a 60 s clip
// against the first 50, the clip cut into 10 pieces against one whole
// render, and the first 50 frames without --key (the frames counted first)
// against the same with keys; the pieces against the whole with a cheap
// encoder, which leaves out the default encoder's start-up; and the pieces
// each held to one processor, as a Slurm task is by default (vfhost-slurm
// asks for no more), where libav starts no extra threads for them. Each
// iteration runs both sides of a pair, in turn first, so that a change in
// the machine's load falls on both; the counters are the two sides'
// seconds and their ratio, and with
// --benchmark_repetitions the medians of them.
//
// The clip (640x360 H.264, GOP 50, 1500 frames) is made by ffmpeg into a
// temporary folder when the benchmark starts.

#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kFrames = 1500;

struct Scratch {
  std::filesystem::path dir;
  std::string clip;
  bool ready = false;
};

// Holds the calling process to the first processor it may run on.
bool HoldToOneProcessor() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return sched_setaffinity(0, sizeof one, &one) == 0;
  }
  return false;
}

// Runs `argv`, output to /dev/null, on one processor where `oneProcessor`;
// the user CPU seconds it took, or -1 when it failed.
double UserSeconds(const std::vector<std::string>& argv, bool oneProcessor = false) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr))
      _exit(127);
    if (oneProcessor && !HoldToOneProcessor()) _exit(127);
    execvp(args[0], args.data());
    _exit(127);
  }
  if (child < 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6;
}

Scratch& Clip() {
  static Scratch scratch = [] {
    Scratch made;
    char pattern[] = "/tmp/range_bench_XXXXXX";
    if (mkdtemp(pattern) == nullptr) return made;
    made.dir = pattern;
    made.clip = (made.dir / "long.mkv").string();
    made.ready =
        UserSeconds({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25",
                     "-frames:v", std::to_string(kFrames), "-c:v", "libx264", "-g", "50",
                     "-pix_fmt", "yuv420p", made.clip}) >= 0;
    return made;
  }();
  return scratch;
}

// One render of the clip, with `more` arguments; its user CPU seconds.
double Render(const std::vector<std::string>& more, bool oneProcessor = false) {
  std::vector<std::string> argv = {SUND_BENCH_VFHOST, "render", "SundBlue",
                                   Clip().clip,       "-o",     (Clip().dir / "out.mkv").string()};
  argv.insert(argv.end(), more.begin(), more.end());
  return UserSeconds(argv, oneProcessor);
}

const std::vector<std::string> kKeys = {"--key", "0", "--key", std::to_string(kFrames - 1)};

std::vector<std::string> WithKeys(std::vector<std::string> args) {
  args.insert(args.end(), kKeys.begin(), kKeys.end());
  return args;
}

// A cheap encoder that sets up at once, for what is left of a piece's cost
// without the default encoder's start-up.
const std::vector<std::string> kCheapCodec = {"--vcodec", "mpeg4"};

double TenPieces(const std::vector<std::string>& codec, bool oneProcessor = false) {
  double total = 0;
  for (int piece = 0; piece < 10; ++piece) {
    std::vector<std::string> args =
        WithKeys({"--range", std::to_string(piece * kFrames / 10) + ":" +
                                 std::to_string((piece + 1) * kFrames / 10)});
    args.insert(args.end(), codec.begin(), codec.end());
    const double seconds = Render(args, oneProcessor);
    if (seconds < 0) return -1;
    total += seconds;
  }
  return total;
}

// Both sides of a pair in each iteration, in turn first.
template <typename Side, typename Base>
void Compare(benchmark::State& state, const char* sideName, Side side, const char* baseName,
             Base base) {
  if (!Clip().ready) {
    state.SkipWithError("ffmpeg could not make the clip");
    return;
  }
  double sideTotal = 0, baseTotal = 0;
  int64_t turn = 0;
  for (auto _ : state) {
    double a = 0, b = 0;
    if (turn++ % 2 == 0) {
      a = side();
      b = base();
    } else {
      b = base();
      a = side();
    }
    if (a < 0 || b < 0) {
      state.SkipWithError("vfhost failed");
      return;
    }
    sideTotal += a;
    baseTotal += b;
    state.SetIterationTime(a + b);
  }
  state.counters[sideName] = sideTotal / double(turn);
  state.counters[baseName] = baseTotal / double(turn);
  state.counters["ratio"] = baseTotal > 0 ? sideTotal / baseTotal : 0;
}

void Last50VsFirst50(benchmark::State& state) {
  Compare(
      state, "last50_s",
      [] {
        return Render(
            WithKeys({"--range", std::to_string(kFrames - 50) + ":" + std::to_string(kFrames)}));
      },
      "first50_s",
      [] {
        return Render(WithKeys({"--range", "0:50"}));
      });
}

void TenPiecesVsWhole(benchmark::State& state) {
  Compare(
      state, "pieces_s", [] { return TenPieces({}); }, "whole_s", [] { return Render(kKeys); });
}

void TenPiecesVsWholeCheapCodec(benchmark::State& state) {
  Compare(
      state, "pieces_s", [] { return TenPieces(kCheapCodec); }, "whole_s",
      [] { return Render(WithKeys(kCheapCodec)); });
}

void TenPiecesOnOneProcessorVsWhole(benchmark::State& state) {
  Compare(
      state, "pieces_s", [] { return TenPieces({}, true); }, "whole_s",
      [] { return Render(kKeys); });
}

void NoKeyVsKeys(benchmark::State& state) {
  Compare(
      state, "nokey_s",
      [] {
        return Render({"--range", "0:50"});
      },
      "keys_s",
      [] {
        return Render(WithKeys({"--range", "0:50"}));
      });
}

BENCHMARK(Last50VsFirst50)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(TenPiecesVsWhole)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(TenPiecesVsWholeCheapCodec)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(TenPiecesOnOneProcessorVsWhole)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(NoKeyVsKeys)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (Clip().ready) std::filesystem::remove_all(Clip().dir);
  return 0;
}
