// How fast the channel-excess kernel is, against the cost of merely copying
// a frame. For each frame size it times, on 24-bit frames with separate
// source and destination:
//   memcpy         copying the frame's bytes, the floor any kernel stands on
//   copy_rows/avx2 copying row after row with 32-byte loads and stores and
//                  nothing else: what the AVX2 row would cost if its work
//                  were free, so the gap to it is the row's own work
//   kernel/<isa>   the row kernel of each instruction set this processor has
//   scalar_raster  the plain reference rows, row after row
//   corner_walk    the kernel as a scalar walk from the four corners of the
//                  picture inward, each source pixel read once per written
//                  channel: the shape we started from, kept here as a baseline
//   row_tables     a render call of a job begun with a non-zero mode, which
//                  only fills the row tables
//   render         a whole FrameProc render call (row tables + kernel)
// Throughput is frame bytes per second. After the runs it prints the ratios
// of the medians (or of the single runs without --benchmark_repetitions).

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#define SUND_BENCH_X86 1
#else
#define SUND_BENCH_X86 0
#endif

#include "frame/excess_kernel.h"
#include "frame/frame_proc.h"
#include "variants/variant.h"

namespace {

struct FrameSize {
  int width;
  int height;
};

constexpr FrameSize kSizes[] = {{320, 240}, {1920, 1080}, {3840, 2160}};

std::string SizeName(FrameSize size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

struct FreeDeleter {
  void operator()(uint8_t* p) const { std::free(p); }
};
using Bytes = std::unique_ptr<uint8_t[], FreeDeleter>;

// Cache-line aligned and touched, so no page fault falls into a timed loop.
Bytes AllocateTouched(size_t size) {
  const size_t rounded = (size + 63) / 64 * 64;
  Bytes bytes(static_cast<uint8_t*>(std::aligned_alloc(64, rounded)));
  if (!bytes) std::abort();
  std::memset(bytes.get(), 0, rounded);
  return bytes;
}

// A 24-bit bottom-up source frame of random pixels and a destination frame,
// with the row tables a host-independent caller would build (top row first).
struct Frame {
  explicit Frame(FrameSize size)
      : width(size.width),
        height(size.height),
        stride((3 * size.width + 3) & ~3),
        bytes(size_t(stride) * size_t(size.height)),
        src(AllocateTouched(bytes)),
        dst(AllocateTouched(bytes)) {
    std::mt19937 random(1);
    for (size_t i = 0; i < bytes; ++i) src[i] = uint8_t(random());
    for (int i = 0; i < height; ++i) {
      srcRows.push_back(src.get() + size_t(height - 1 - i) * size_t(stride));
      dstRows.push_back(dst.get() + size_t(height - 1 - i) * size_t(stride));
    }
  }

  int width;
  int height;
  int stride;
  size_t bytes;
  Bytes src;
  Bytes dst;
  std::vector<uint8_t*> srcRows;
  std::vector<uint8_t*> dstRows;
};

void CountFrames(benchmark::State& state, const Frame& frame) {
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.bytes));
}

void BM_Memcpy(benchmark::State& state, FrameSize size) {
  Frame frame(size);
  for (auto _ : state) {
    std::memcpy(frame.dst.get(), frame.src.get(), frame.bytes);
    benchmark::DoNotOptimize(frame.dst.get());
    benchmark::ClobberMemory();
  }
  CountFrames(state, frame);
}

void BM_Rows(benchmark::State& state, FrameSize size, ExcessRowFunction row) {
  Frame frame(size);
  const ChannelTriple channels = ModuleChannels();
  for (auto _ : state) {
    for (int i = frame.height - 1; i >= 0; --i)  // in memory order, as FrameProc runs them
      row(frame.srcRows[size_t(i)], frame.dstRows[size_t(i)], frame.width, channels);
    benchmark::ClobberMemory();
  }
  CountFrames(state, frame);
}

#if SUND_BENCH_X86
// The bytes of a 24-bit row, moved as the AVX2 row moves them but with no
// work in between.
__attribute__((target("avx2"))) void CopyRow24_AVX2(const uint8_t* src, uint8_t* dst, int width,
                                                    ChannelTriple) {
  const ptrdiff_t bytes = ptrdiff_t(width) * 3;
  ptrdiff_t offset = 0;
  for (; offset + 32 <= bytes; offset += 32)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + offset),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + offset)));
  std::memcpy(dst + offset, src + offset, size_t(bytes - offset));
}
#endif

// Whether the copy-loop floor runs here: it needs what the AVX2 row needs.
bool HasCopyRows() { return SUND_BENCH_X86 && ExcessRowsFor(ExcessPath::kAvx2) != nullptr; }

// Rows in pairs from the top and the bottom; in each pair the triplets at
// byte offset l from the left and its mirror k from the right, four at a
// time, channel 0 of all four first, then channel 1, then channel 2, every
// write computing its value from the source triplet afresh.
void CornerWalk(uint8_t* const* srcRows, uint8_t* const* dstRows, int height, int rowBytes,
                ChannelTriple channels) {
  for (int top = 0; top <= (height - 1) >> 1; ++top) {
    const int bottom = height - 1 - top;
    const uint8_t* srcTop = srcRows[top];
    const uint8_t* srcBottom = srcRows[bottom];
    uint8_t* dstTop = dstRows[top];
    uint8_t* dstBottom = dstRows[bottom];
    for (int l = 0; l <= (rowBytes - 1) >> 1; l += 3) {
      const int k = rowBytes - 3 - l;
      for (int c = 0; c < 3; ++c) {
        dstTop[l + c] = ChannelExcess(srcTop + l, channels);
        dstTop[k + c] = ChannelExcess(srcTop + k, channels);
        dstBottom[l + c] = ChannelExcess(srcBottom + l, channels);
        dstBottom[k + c] = ChannelExcess(srcBottom + k, channels);
      }
    }
  }
}

void BM_CornerWalk(benchmark::State& state, FrameSize size) {
  Frame frame(size);
  const ChannelTriple channels = ModuleChannels();
  for (auto _ : state) {
    CornerWalk(frame.srcRows.data(), frame.dstRows.data(), frame.height, 3 * frame.width, channels);
    benchmark::ClobberMemory();
  }
  CountFrames(state, frame);
}

// Render calls of one job begun with `mode`: 0 renders, anything else only
// refreshes the row tables.
void BM_RenderCall(benchmark::State& state, FrameSize size, int32_t mode) {
  Frame frame(size);
  KeyParams params{mode, 10};
  FrameContext ctx{};
  ctx.srcBits = frame.src.get();
  ctx.dstBits = frame.dst.get();
  ctx.params = &params;
  ctx.width = frame.width;
  ctx.rowBytes = 3 * frame.width;
  ctx.bytesPerPixel = 3;
  ctx.height = frame.height;
  ctx.op = VFF_BEGIN;
  if (FrameProc(&ctx) != VF_OK) {
    state.SkipWithError("begin failed");
    return;
  }
  ctx.op = VFF_RENDER;
  const int32_t expected = mode == 0 ? VF_OK : VF_FAILED;
  for (auto _ : state) {
    if (FrameProc(&ctx) != expected) state.SkipWithError("render failed");
    benchmark::ClobberMemory();
  }
  ctx.op = VFF_END;
  FrameProc(&ctx);
  CountFrames(state, frame);
}

std::string KernelName(const ExcessRows& rows) { return std::string("kernel/") + rows.name; }

// Real time, as the ratios use it; microseconds suit every size.
void Configure(benchmark::internal::Benchmark* benchmark) {
  benchmark->UseRealTime()->Unit(benchmark::kMicrosecond);
}

void RegisterAll() {
  for (FrameSize size : kSizes) {
    const std::string at = "/" + SizeName(size);
    Configure(benchmark::RegisterBenchmark(("memcpy" + at).c_str(), BM_Memcpy, size));
#if SUND_BENCH_X86
    if (HasCopyRows())
      Configure(benchmark::RegisterBenchmark(("copy_rows/avx2" + at).c_str(), BM_Rows, size,
                                             &CopyRow24_AVX2));
#endif
    for (int p = int(ExcessPath::kSsse3); p < int(ExcessPath::kCount); ++p)
      if (const ExcessRows* rows = ExcessRowsFor(ExcessPath(p)))
        Configure(benchmark::RegisterBenchmark((KernelName(*rows) + at).c_str(), BM_Rows, size,
                                               rows->For(ModuleChannels()).row24));
    Configure(benchmark::RegisterBenchmark(("scalar_raster" + at).c_str(), BM_Rows, size,
                                           &ExcessRow24_C));
    Configure(benchmark::RegisterBenchmark(("corner_walk" + at).c_str(), BM_CornerWalk, size));
    Configure(benchmark::RegisterBenchmark(("row_tables" + at).c_str(), BM_RenderCall, size, 1));
    Configure(benchmark::RegisterBenchmark(("render" + at).c_str(), BM_RenderCall, size, 0));
  }
}

// Whether a run failed or was skipped: Google Benchmark 1.8 replaced the
// run's error_occurred with skipped.
template <typename Run>
auto RunLeftOut(const Run& run, int) -> decltype(bool(run.skipped)) {
  return bool(run.skipped);
}
template <typename Run>
bool RunLeftOut(const Run& run, long) {
  return run.error_occurred;
}

// The console output, plus each benchmark's median (or single) real time.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  RecordingReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (RunLeftOut(run, 0)) continue;
      const double seconds =
          run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      const std::string name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
        medians_[name] = seconds;
      else if (run.run_type == Run::RT_Iteration && !medians_.count(name))
        singles_[name] = seconds;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Seconds per frame of `name`, or 0 when it did not run.
  double Time(const std::string& name) const {
    if (auto it = medians_.find(name); it != medians_.end()) return it->second;
    if (auto it = singles_.find(name); it != singles_.end()) return it->second;
    return 0;
  }

 private:
  std::map<std::string, double> medians_;
  std::map<std::string, double> singles_;
};

// One line of the ratio table: `ratio` at each frame size, "-" where a time
// is missing.
template <typename Ratio>
void PrintRatioRow(const std::string& label, Ratio ratio) {
  std::printf("  %-32s", label.c_str());
  for (FrameSize size : kSizes) {
    const double value = ratio("/" + SizeName(size));
    if (value > 0)
      std::printf(" %11.2f", value);
    else
      std::printf(" %11s", "-");
  }
  std::printf("\n");
}

void PrintRatios(const RecordingReporter& times) {
  const ExcessRows& production = ActiveExcessRows();
  auto quotient = [](double numerator, double denominator) {
    return numerator > 0 && denominator > 0 ? numerator / denominator : 0.0;
  };
  std::printf("\nRatios of median real times (production kernel: %s)\n  %-32s", production.name,
              "");
  for (FrameSize size : kSizes) std::printf(" %11s", SizeName(size).c_str());
  std::printf("\n");
  if (HasCopyRows())
    PrintRatioRow("copy_rows/avx2 / memcpy", [&](const std::string& at) {
      return quotient(times.Time("copy_rows/avx2" + at), times.Time("memcpy" + at));
    });
  for (int p = int(ExcessPath::kSsse3); p < int(ExcessPath::kCount); ++p)
    if (const ExcessRows* rows = ExcessRowsFor(ExcessPath(p)))
      PrintRatioRow(KernelName(*rows) + " / memcpy", [&](const std::string& at) {
        return quotient(times.Time(KernelName(*rows) + at), times.Time("memcpy" + at));
      });
  const std::string kernel = KernelName(production);
  PrintRatioRow("scalar_raster / kernel", [&](const std::string& at) {
    return quotient(times.Time("scalar_raster" + at), times.Time(kernel + at));
  });
  PrintRatioRow("corner_walk / kernel", [&](const std::string& at) {
    return quotient(times.Time("corner_walk" + at), times.Time(kernel + at));
  });
  PrintRatioRow("render / (kernel + row_tables)", [&](const std::string& at) {
    const double kernelTime = times.Time(kernel + at), tables = times.Time("row_tables" + at);
    return kernelTime > 0 && tables > 0 ? quotient(times.Time("render" + at), kernelTime + tables)
                                        : 0.0;
  });
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RegisterAll();
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter);
  benchmark::Shutdown();
  return 0;
}
