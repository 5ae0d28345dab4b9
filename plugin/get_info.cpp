// vfGetInfo: default parameters for new keys, and the preview film.
#include "frame/frame_proc.h"
#include "host/vft32.h"
#include "keys/key_proc.h"
#include "plugin/host_library_call.h"
#include "plugin/module.h"

namespace {

const KeyParams kFirstKeyDefaults = {0, 10};
const KeyParams kLaterKeyDefaults = {0, 70};

int32_t FillDefaultKeys(KeySequence* sequence) {
  for (int32_t i = 0; i < sequence->count; ++i)
    *sequence->keys[i].params = i == 0 ? kFirstKeyDefaults : kLaterKeyDefaults;
  return VF_OK;
}

int32_t MakePreviewFilm(FilmRequest* request) {
  // The built-in sequence points at the constant defaults themselves; the
  // library only reads key parameters through KeyProc.
  KeyRecord previewKeys[2] = {
      {kPreviewFirstPosition, const_cast<KeyParams*>(&kFirstKeyDefaults)},
      {kPreviewLastPosition, const_cast<KeyParams*>(&kLaterKeyDefaults)},
  };
  KeySequence preview = {0, kPreviewLastPosition, 2, previewKeys, KeyProc};

  const bool useBuiltIn = request->keySeq == nullptr;
  if (useBuiltIn) request->keySeq = &preview;
  const int32_t result = CallHostLibrary(MakeFilm, request, KeyProc, FrameProc, -1);
  if (useBuiltIn) request->keySeq = nullptr;
  return result;
}

}  // namespace

int32_t vfGetInfo(uint32_t /*unused1*/, uint32_t /*unused2*/, int32_t selector, void* record) {
  switch (selector) {
    case VFI_DEFAULTKEYS:
      return FillDefaultKeys(static_cast<KeySequence*>(record));
    case VFI_MAKEFILM:
      return MakePreviewFilm(static_cast<FilmRequest*>(record));
    default:
      return VF_OK;
  }
}
