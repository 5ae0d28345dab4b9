#include "frame/frame_proc.h"

#include <cstddef>
#include <cstdint>

#include "frame/excess_kernel.h"
#include "host/global_block.h"
#include "variants/variant.h"

// One per render job, in one global memory block: the header, then the source
// row table and the destination row table, each of capacity + 1 entries.
struct WorkArea {
  int32_t capacity;  // the height seen at begin (0 when it was not positive)
  int32_t ready;     // the job was begun with mode 0
  uint8_t* rows[1];
};

namespace {

uint8_t** SourceRows(WorkArea* work) { return work->rows; }
uint8_t** DestinationRows(WorkArea* work) { return work->rows + work->capacity + 1; }

int32_t BeginJob(FrameContext* ctx) {
  const bool ready = ctx->params->mode == 0;
  const int64_t capacity = ctx->height > 0 ? ctx->height : 0;
  const uint64_t bytes = offsetof(WorkArea, rows) + 2 * uint64_t(capacity + 1) * sizeof(uint8_t*);
  WorkArea* work =
      bytes <= SIZE_MAX ? static_cast<WorkArea*>(AllocGlobalBlock(SIZE_T(bytes))) : nullptr;
  ctx->work = work;  // an earlier job's area is the caller's to have ended
  if (work == nullptr) return IDS_OUT_OF_MEMORY;
  work->capacity = int32_t(capacity);
  work->ready = ready ? 1 : 0;
  return VF_OK;
}

int32_t EndJob(FrameContext* ctx) {
  if (ctx->work == nullptr) return VF_FAILED;
  ReleaseGlobalBlock(ctx->work);
  ctx->work = nullptr;
  return VF_OK;
}

bool IsSkippedFrameKind(const FrameContext& ctx) {
  return ctx.frameKindSet != 0 &&
         (ctx.frameKind == VF_FRAMEKIND_SKIP_A || ctx.frameKind == VF_FRAMEKIND_SKIP_B);
}

// Row distance of both frames: rows are padded to whole 32-bit words.
int64_t RowStride(const FrameContext& ctx) {
  return (int64_t(ctx.bytesPerPixel) * ctx.width + 3) & ~int64_t(3);
}

// Pixels of under 8 bits make rows of 0 bytes: nothing to visit.
bool HasEmptyRows(const FrameContext& ctx) { return ctx.bytesPerPixel == 0; }

// Frames the kernel can take: no more rows than the job's tables hold, and
// then either nothing to visit (no width or no rows, whatever the pixels) or
// 24- or 32-bit pixels (or empty rows), rowBytes matching the width, and a
// byte size that fits in 32 bits. Anything else is refused before a byte is
// written.
bool IsRenderableGeometry(const FrameContext& ctx, const WorkArea& work) {
  if (int64_t(ctx.height) > int64_t(work.capacity) + 1) return false;
  if (ctx.width <= 0 || ctx.height <= 0) return true;  // nothing to visit
  if (ctx.bytesPerPixel != 3 && ctx.bytesPerPixel != 4 && !HasEmptyRows(ctx)) return false;
  if (int64_t(ctx.rowBytes) != int64_t(ctx.width) * ctx.bytesPerPixel) return false;
  return RowStride(ctx) * ctx.height <= INT32_MAX;
}

// Entry 0 of each table is the top row of the picture, the last in memory.
void FillRowTables(const FrameContext& ctx, WorkArea* work) {
  const uint64_t stride = uint64_t(RowStride(ctx));
  uint8_t** srcRows = SourceRows(work);
  uint8_t** dstRows = DestinationRows(work);
  for (int32_t i = 0; i < ctx.height; ++i) {
    const uintptr_t offset = uintptr_t(stride * uint64_t(i));
    srcRows[ctx.height - 1 - i] = reinterpret_cast<uint8_t*>(uintptr_t(ctx.srcBits) + offset);
    dstRows[ctx.height - 1 - i] = reinterpret_cast<uint8_t*>(uintptr_t(ctx.dstBits) + offset);
  }
}

void RunKernel(const FrameContext& ctx, WorkArea* work) {
  // No rows is checked apart: the last row of a height of INT32_MIN is not
  // representable.
  if (ctx.width <= 0 || ctx.height <= 0 || HasEmptyRows(ctx)) return;
  const ChannelTriple channels = ModuleChannels();
  const ExcessRowPair& rows = ActiveExcessRows().For(channels);
  const ExcessRowFunction excessRow = ctx.bytesPerPixel == 3 ? rows.row24 : rows.row32;
  uint8_t** srcRows = SourceRows(work);
  uint8_t** dstRows = DestinationRows(work);
  // Bottom row first: rows in the order they lie in memory, which the
  // processor's prefetchers follow (docs/benchmarks.md).
  for (int32_t row = ctx.height - 1; row >= 0; --row)
    excessRow(srcRows[row], dstRows[row], ctx.width, channels);
}

int32_t RenderFrame(FrameContext* ctx) {
  WorkArea* work = ctx->work;
  if (work == nullptr) return VF_FAILED;
  if (IsSkippedFrameKind(*ctx)) return VF_OK;
  if (!IsRenderableGeometry(*ctx, *work)) return VF_FAILED;
  ctx->srcRows = SourceRows(work);
  ctx->dstRows = DestinationRows(work);
  FillRowTables(*ctx, work);
  if (!work->ready) return VF_FAILED;
  RunKernel(*ctx, work);
  return VF_OK;
}

}  // namespace

int32_t WINAPI FrameProc(FrameContext* ctx) {
  switch (ctx->op) {
    case VFF_BEGIN:
      return BeginJob(ctx);
    case VFF_END:
      return EndJob(ctx);
    default:
      return RenderFrame(ctx);
  }
}
