#include "frame/excess_kernel.h"

#include "frame/excess_kernel_neon.h"
#include "frame/excess_kernel_x86.h"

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

constexpr ExcessRows kAllRows[] = {
    {ExcessPath::kScalar, "scalar", ExcessRow24_C, ExcessRow32_C},
#if SUND_EXCESS_X86
    {ExcessPath::kSsse3, "ssse3", ExcessRow24_SSSE3, ExcessRow32_SSSE3},
    {ExcessPath::kAvx2, "avx2", ExcessRow24_AVX2, ExcessRow32_AVX2},
    {ExcessPath::kAvx512, "avx512", ExcessRow24_AVX512, ExcessRow32_AVX512},
#endif
#if SUND_EXCESS_NEON
    {ExcessPath::kNeon, "neon", ExcessRow24_NEON, ExcessRow32_NEON},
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

// Written only by SelectExcessRows, at load; render calls only read it. The
// scalar rows stand in until then, so a caller that never selects still gets
// the right bytes.
const ExcessRows* activeRows = &kAllRows[0];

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
  for (const ExcessRows& rows : kAllRows)
    if (rows.path == path) return &rows;
  return nullptr;
}

void SelectExcessRows() { activeRows = ExcessRowsFor(WidestPathOfThisCpu()); }

const ExcessRows& ActiveExcessRows() { return *activeRows; }

void ExcessRow24(const uint8_t* src, uint8_t* dst, int width, ChannelTriple channels) {
  ActiveExcessRows().row24(src, dst, width, channels);
}

void ExcessRow32(const uint8_t* src, uint8_t* dst, int width, ChannelTriple channels) {
  ActiveExcessRows().row32(src, dst, width, channels);
}
