// NEON rows of the channel-excess kernel. A structured load (vld3q/vld4q)
// splits 16 pixels into one register per channel, so the value of every pixel
// is one max and one saturating subtract away, and a structured store writes
// it back into the three colour bytes (and the fourth byte unchanged).
//
// The two other channels enter only through their maximum, so the rows are
// specialised on the primary channel alone (excess_rows_table.h). Rows of at least 16 pixels end
// with a block that may overlap the one before it; it is loaded before
// anything is stored, so rendering in place still reads the source. Shorter
// rows take the reference rows.

#include "frame/excess_kernel_neon.h"

#include "frame/excess_rows_table.h"

#if SUND_EXCESS_NEON

#include <arm_neon.h>

#include <cstddef>

namespace {

constexpr int kPixels = 16;

// The value of each of 16 pixels, whose channels are in `planes`.
template <int kPrimary>
inline uint8x16_t ExcessOfPlanes(const uint8x16_t (&planes)[3]) {
  constexpr int kOtherA = (kPrimary + 1) % 3;
  constexpr int kOtherB = (kPrimary + 2) % 3;
  return vqsubq_u8(planes[kPrimary], vmaxq_u8(planes[kOtherA], planes[kOtherB]));
}

template <int kPrimary>
inline uint8x16x3_t Excess16x24(const uint8_t* src) {
  const uint8x16x3_t pixels = vld3q_u8(src);
  const uint8x16_t grey = ExcessOfPlanes<kPrimary>(pixels.val);
  return {{grey, grey, grey}};
}

template <int kPrimary>
inline uint8x16x4_t Excess16x32(const uint8_t* src) {
  const uint8x16x4_t pixels = vld4q_u8(src);
  const uint8x16_t planes[3] = {pixels.val[0], pixels.val[1], pixels.val[2]};
  const uint8x16_t grey = ExcessOfPlanes<kPrimary>(planes);
  return {{grey, grey, grey, pixels.val[3]}};
}

template <int kPrimary>
struct NeonRows {
  static void Row24(const uint8_t* src, uint8_t* dst, int width, ChannelTriple channels) {
    if (width < kPixels) return ExcessRow24_C(src, dst, width, channels);
    const ptrdiff_t lastOffset = ptrdiff_t(width - kPixels) * 3;
    const uint8x16x3_t last = Excess16x24<kPrimary>(src + lastOffset);
    for (ptrdiff_t offset = 0; offset < lastOffset; offset += kPixels * 3)
      vst3q_u8(dst + offset, Excess16x24<kPrimary>(src + offset));
    vst3q_u8(dst + lastOffset, last);
  }

  static void Row32(const uint8_t* src, uint8_t* dst, int width, ChannelTriple channels) {
    if (width < kPixels) return ExcessRow32_C(src, dst, width, channels);
    const ptrdiff_t lastOffset = ptrdiff_t(width - kPixels) * 4;
    const uint8x16x4_t last = Excess16x32<kPrimary>(src + lastOffset);
    for (ptrdiff_t offset = 0; offset < lastOffset; offset += kPixels * 4)
      vst4q_u8(dst + offset, Excess16x32<kPrimary>(src + offset));
    vst4q_u8(dst + lastOffset, last);
  }
};

}  // namespace

constexpr ExcessRows kExcessRowsNeon = MakeExcessRows<NeonRows>(ExcessPath::kNeon, "neon");

#endif  // SUND_EXCESS_NEON
