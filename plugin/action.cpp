// vfAction: the export through which the host drives an applied effect.
#include <cstring>

#include "frame/frame_proc.h"
#include "host/global_block.h"
#include "host/vft32.h"
#include "keys/key_proc.h"
#include "plugin/host_library_call.h"
#include "plugin/module.h"

namespace {

// Shows string resource `id` through the host and yields the failure result.
int32_t ReportError(const ActionRecord& record, int32_t id) {
  char text[128];
  LoadStringA(g_hInstance, UINT(id), text, sizeof text);
  record.messageProc(1, 0, text, 0);
  return VF_FAILED;
}

int32_t ReportIfError(const ActionRecord& record, int32_t result) {
  return result > VF_OK ? ReportError(record, result) : result;
}

FrameContext MakeFrameContext(const ActionRecord& record, KeyParams* params) {
  FrameContext ctx{};
  if (record.action != VFA_END) {  // end needs no geometry
    const BITMAPINFOHEADER& header = *record.bitmapInfo;
    ctx.srcBits = record.srcBits;
    ctx.dstBits = record.dstBits;
    ctx.width = header.biWidth;
    ctx.bytesPerPixel = uint16_t(header.biBitCount) >> 3;
    ctx.rowBytes = int32_t(uint32_t(ctx.width) * uint32_t(ctx.bytesPerPixel));
    ctx.height = header.biHeight;
  }
  ctx.params = params;
  ctx.frameKind = record.frameKind;
  ctx.frameKindSet = record.frameKindSet;
  ctx.op = record.action;
  ctx.work = record.instance;
  return ctx;
}

int32_t SetKeys(ActionRecord& record, KeySequence* hostSequence) {
  KeySequence copy;
  if (CallHostLibrary(vft32DupKeySeq, hostSequence, &copy, sizeof(KeyParams)) == 0)
    return ReportError(record, IDS_OUT_OF_MEMORY);
  copy.keyProc = KeyProc;
  // Only the array goes: the duplicate has its own parameter blocks, and the
  // old ones are the host's to release.
  ReleaseGlobalBlock(hostSequence->keys);
  *hostSequence = copy;
  return VF_OK;
}

// The first key's parameters, which a job starts from; null for a sequence
// without keys, which cannot start one.
const KeyParams* FirstKeyParams(const ActionRecord& record) {
  const KeySequence* sequence = record.keySeq;
  if (sequence == nullptr || sequence->count <= 0 || sequence->keys == nullptr) return nullptr;
  return sequence->keys[0].params;
}

int32_t Begin(ActionRecord& record, ActionRecord* hostRecord) {
  const KeyParams* first = FirstKeyParams(record);
  if (first == nullptr) return VF_FAILED;  // no work area, nothing shown
  KeyParams params = *first;
  FrameContext ctx = MakeFrameContext(record, &params);
  const int32_t result = FrameProc(&ctx);
  if (result > VF_OK) return ReportError(record, result);
  hostRecord->instance = ctx.work;
  return result;
}

// The parameters in force at record.position, into *target. False when no
// key is in force at all.
bool FindParamsInForce(ActionRecord& record, KeyParams** target, int32_t* result) {
  KeyRecord* found = nullptr;
  CallHostLibrary(vft32FindKey, record.keySeq, &found, record.keyCount, record.position);
  if (found == nullptr) return false;
  if (record.keyCount <= 1) {
    **target = *found->params;
    *result = VF_OK;
  } else {
    *result = KeyProc(VFK_INTERPOLATE, record.position, target, found - 1, found);
  }
  return true;
}

int32_t Render(ActionRecord& record) {
  KeyParams params;
  FrameContext ctx = MakeFrameContext(record, &params);
  int32_t ignored;
  if (!FindParamsInForce(record, &ctx.params, &ignored)) return VF_FAILED;
  return ReportIfError(record, FrameProc(&ctx));
}

int32_t RunFrameCallback(ActionRecord& record) {
  KeyParams params;  // unread: only begin looks at the parameters
  FrameContext ctx = MakeFrameContext(record, &params);
  return ReportIfError(record, FrameProc(&ctx));
}

int32_t GetParams(ActionRecord& record) {
  int32_t result = VF_FAILED;
  if (!FindParamsInForce(record, &record.paramsOut, &result)) return VF_FAILED;
  return result;
}

}  // namespace

int32_t vfAction(uint32_t /*unused*/, ActionRecord* hostRecord) {
  // Work from a copy; the host's record is written only through instance,
  // *keySeq and *paramsOut.
  ActionRecord record;
  std::memcpy(&record, hostRecord, sizeof record);
  switch (record.action) {
    case VFA_SETKEYS:
      return SetKeys(record, record.keySeq);
    case VFA_BEGIN:
      return Begin(record, hostRecord);
    case VFA_RENDER:
      return Render(record);
    case VFA_SAMEOPTION:
      return CallHostLibrary(IsSameOption, record.keySeq, KeyProc, record.compareArg,
                             record.position, sizeof(KeyParams));
    case VFA_GETPARAMS:
      return GetParams(record);
    default:  // VFA_END and unknown codes: straight to the frame callback
      return RunFrameCallback(record);
  }
}
