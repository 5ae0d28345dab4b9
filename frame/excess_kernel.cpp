#include "frame/excess_kernel.h"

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
};

ExcessPath WidestPathOfThisCpu() { return ChooseExcessPath(DetectCpuFeatures()); }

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
  return features;
}

ExcessPath ChooseExcessPath(const CpuFeatures& features) {
  if (!SUND_EXCESS_X86 || !features.ssse3) return ExcessPath::kScalar;
  if (!features.avx2) return ExcessPath::kSsse3;
  if (!features.avx512bw || !features.avx512vbmi) return ExcessPath::kAvx2;
  return ExcessPath::kAvx512;
}

const ExcessRows* ExcessRowsFor(ExcessPath path) {
  if (path > WidestPathOfThisCpu()) return nullptr;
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
