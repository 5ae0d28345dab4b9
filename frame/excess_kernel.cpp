#include "frame/excess_kernel.h"

#include "frame/excess_kernel_neon.h"
#include "frame/excess_kernel_x86.h"
#include "frame/excess_rows_table.h"

void ExcessRow24_C(const uint8_t* src, uint8_t* dst, int width, ChannelTriple channels) {
  for (int x = 0; x < width; ++x, src += 3, dst += 3) {
    uint8_t v = ChannelExcess(src, channels);  // read the whole pixel before writing
    dst[0] = v;
    dst[1] = v;
    dst[2] = v;
  }
}

void ExcessRow32_C(const uint8_t* src, uint8_t* dst, int width, ChannelTriple channels) {
  for (int x = 0; x < width; ++x, src += 4, dst += 4) {
    uint8_t v = ChannelExcess(src, channels);
    uint8_t fourth = src[3];
    dst[0] = v;
    dst[1] = v;
    dst[2] = v;
    dst[3] = fourth;
  }
}

namespace {

// The reference rows serve every primary channel alike.
template <int kPrimary>
struct ScalarRows {
  static constexpr ExcessRowFunction Row24 = ExcessRow24_C;
  static constexpr ExcessRowFunction Row32 = ExcessRow32_C;
};

constexpr ExcessRows kScalarRows = MakeExcessRows<ScalarRows>(ExcessPath::kScalar, "scalar");

constexpr const ExcessRows* kAllRows[] = {
    &kScalarRows,
#if SUND_EXCESS_X86
    &kExcessRowsSsse3, &kExcessRowsAvx2, &kExcessRowsAvx512,
#endif
#if SUND_EXCESS_NEON
    &kExcessRowsNeon,
#endif
};

ExcessPath WidestPathOfThisCpu() { return ChooseExcessPath(DetectCpuFeatures()); }

bool IsX86Path(ExcessPath path) {
  return path == ExcessPath::kSsse3 || path == ExcessPath::kAvx2 || path == ExcessPath::kAvx512;
}

// Whether this processor runs `path`: the x86 paths up to the widest one,
// each needing those before it; NEON where it is the widest.
bool CpuRunsPath(ExcessPath path) {
  const ExcessPath widest = WidestPathOfThisCpu();
  if (path == ExcessPath::kScalar || path == widest) return true;
  return IsX86Path(path) && IsX86Path(widest) && path < widest;
}

}  // namespace

CpuFeatures DetectCpuFeatures() {
  CpuFeatures features;
#if SUND_EXCESS_X86
  // Also checks that the operating system saves the wide registers.
  __builtin_cpu_init();
  features.ssse3 = __builtin_cpu_supports("ssse3") != 0;
  features.avx2 = __builtin_cpu_supports("avx2") != 0;
  features.avx512bw = __builtin_cpu_supports("avx512bw") != 0;
  features.avx512vbmi = __builtin_cpu_supports("avx512vbmi") != 0;
#endif
  // Advanced SIMD is part of every AArch64 processor.
  features.neon = SUND_EXCESS_NEON != 0;
  return features;
}

ExcessPath ChooseExcessPath(const CpuFeatures& features) {
  if (SUND_EXCESS_NEON && features.neon) return ExcessPath::kNeon;
  if (!SUND_EXCESS_X86 || !features.ssse3) return ExcessPath::kScalar;
  if (!features.avx2) return ExcessPath::kSsse3;
  if (!features.avx512bw || !features.avx512vbmi) return ExcessPath::kAvx2;
  return ExcessPath::kAvx512;
}

const ExcessRows* ExcessRowsFor(ExcessPath path) {
  if (!CpuRunsPath(path)) return nullptr;
  for (const ExcessRows* rows : kAllRows)
    if (rows->path == path) return rows;
  return nullptr;
}

namespace {

// A namespace-scope constant with a dynamic initialiser: set during the
// binary's static initialisation (within dlopen or the DLL's process attach,
// before any entry point can run), once, and by no other code. A function-
// local static would put a lock guard into every module.
const ExcessRows* const activeRows = ExcessRowsFor(WidestPathOfThisCpu());

}  // namespace

const ExcessRows& ActiveExcessRows() { return *activeRows; }

void ExcessRow24(const uint8_t* src, uint8_t* dst, int width, ChannelTriple channels) {
  ActiveExcessRows().For(channels).row24(src, dst, width, channels);
}

void ExcessRow32(const uint8_t* src, uint8_t* dst, int width, ChannelTriple channels) {
  ActiveExcessRows().For(channels).row32(src, dst, width, channels);
}
