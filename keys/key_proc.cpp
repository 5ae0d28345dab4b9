#include "keys/key_proc.h"

#include <cfloat>

#include "host/global_block.h"

// Every intermediate of the interpolation must be a rounded 64-bit double.
// x87 arithmetic (i686 without -mfpmath=sse) keeps wider ones and can land on
// the other side of a half.
static_assert(FLT_EVAL_METHOD == 0, "build with SSE2 floating point (-msse2 -mfpmath=sse)");

namespace {

int32_t AllocateParams(KeyParams** target) {
  *target = static_cast<KeyParams*>(AllocGlobalBlock(sizeof(KeyParams)));
  return *target != nullptr ? VF_OK : VF_FAILED;
}

int32_t FreeParams(KeyParams** target) {
  if (*target != nullptr) ReleaseGlobalBlock(*target);
  return VF_OK;
}

int32_t CopyParams(KeyParams** target, const KeyRecord* source) {
  **target = *source->params;
  return VF_OK;
}

// Truncation toward zero as the x86 conversion does it: values outside int32
// give 0x80000000 rather than undefined behaviour.
int32_t TruncateToInt32(double x) {
  if (!(x > -2147483649.0 && x < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(x);
}

int32_t Interpolate(int32_t position, KeyParams** target, const KeyRecord* first,
                    const KeyRecord* second) {
  if (first->position == position) return CopyParams(target, first);
  if (second->position == position) return CopyParams(target, second);
  if (second->position == first->position) return VF_FAILED;

  const KeyParams& from = *first->params;
  const KeyParams& to = *second->params;
  // Positions are read as unsigned differences and levels as a signed one,
  // each with 32-bit wrap-around.
  const uint32_t dp = uint32_t(position) - uint32_t(first->position);
  const uint32_t span = uint32_t(second->position) - uint32_t(first->position);
  const int32_t dv = int32_t(uint32_t(to.level) - uint32_t(from.level));
  const int32_t step = InterpolatedLevelStep(dp, span, dv);
  (*target)->mode = from.mode;  // the mode is never interpolated
  (*target)->level = int32_t(uint32_t(from.level) + uint32_t(step));
  return VF_OK;
}

}  // namespace

int32_t InterpolatedLevelStep(uint32_t dp, uint32_t span, int32_t dv) {
  // volatile keeps each intermediate a rounded 64-bit double even where the
  // compiler could otherwise keep it in a wider register or fuse the steps.
  volatile double ratio = double(dp) / double(span);
  volatile double product = ratio * double(dv);
  volatile double x = product + 0.5;
  return TruncateToInt32(x);
}

int32_t WINAPI KeyProc(uint32_t op, int32_t position, KeyParams** target, KeyRecord* first,
                       KeyRecord* second) {
  switch (op & 0xFFFFu) {
    case VFK_INTERPOLATE:
      return Interpolate(position, target, first, second);
    case VFK_ALLOC:
      return AllocateParams(target);
    case VFK_FREE:
      return FreeParams(target);
    case VFK_COPY:
      return CopyParams(target, first);
    default:
      return VF_OK;
  }
}
