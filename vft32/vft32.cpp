// Our host library: key-sequence services and the preview film, with the
// contracts documented in host/vft32.h.
#include "host/vft32.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "host/global_block.h"

namespace {

// Room for the parameter records this library compares.
constexpr int32_t kMaxRecordSize = 64;

// Returns 1 on success. With a key procedure the record comes from its VFK_ALLOC, which counts as
// success only when it returns 1; without one it is a global block of recordSize bytes.
int32_t AllocParams(KeyProcPtr keyProc, int32_t recordSize, KeyParams** params) {
  if (keyProc != nullptr) return keyProc(VFK_ALLOC, 0, params, nullptr, nullptr) == 1;
  *params = static_cast<KeyParams*>(AllocGlobalBlock(SIZE_T(recordSize)));
  return *params != nullptr;
}

// Releases through the same path AllocParams took: the key procedure's VFK_FREE, else
// ReleaseGlobalBlock; null records are skipped.
void FreeParams(KeyProcPtr keyProc, KeyParams* params) {
  if (params == nullptr) return;
  if (keyProc != nullptr)
    keyProc(VFK_FREE, 0, &params, nullptr, nullptr);
  else
    ReleaseGlobalBlock(params);
}

// Without a key procedure the record is copied as recordSize raw bytes.
void CopyParams(KeyProcPtr keyProc, int32_t recordSize, KeyParams* target, KeyRecord* source) {
  if (keyProc != nullptr)
    keyProc(VFK_COPY, 0, &target, source, nullptr);
  else
    std::memcpy(target, source->params, size_t(recordSize));
}

// Frees the records of the first count keys and then the array, so a half-built array can be
// unwound by passing the number of keys already filled.
void FreeKeys(KeyProcPtr keyProc, KeyRecord* keys, int32_t count) {
  for (int32_t i = 0; i < count; ++i) FreeParams(keyProc, keys[i].params);
  ReleaseGlobalBlock(keys);
}

bool HasKeys(const KeySequence* sequence) {
  return sequence != nullptr && sequence->count > 0 && sequence->keys != nullptr;
}

// Index of the last key at or before `position`, else 0 (the first key).
int32_t LastKeyAtOrBefore(const KeySequence& sequence, int32_t position) {
  int32_t index = 0;
  // With keys at 0, 9 and 250, position 100 gives index 1 and position -5 gives 0; the scan stops
  // at the first key past the position, relying on ascending positions.
  for (int32_t i = 1; i < sequence.count && sequence.keys[i].position <= position; ++i) index = i;
  return index;
}

// vft32FindKey's work, for the library's own calls as well.
void FindKey(KeySequence* sequence, KeyRecord** found, uint32_t keyCount, int32_t position) {
  if (found == nullptr) return;
  *found = nullptr;
  // A count the sequence does not hold would lead callers outside the array.
  if (!HasKeys(sequence) || keyCount > uint32_t(sequence->count)) return;
  if (keyCount == 0) {  // callers use the key as it is: the one in force
    *found = &sequence->keys[LastKeyAtOrBefore(*sequence, position)];
    return;
  }
  // The search starts at index 1 whenever keyCount is at least 2, so the key found always has a
  // key before it. With keys at 0, 9 and 250 and keyCount 3, position 5 finds 9, 100 finds 250, -5
  // finds 9 and 300 finds 250: the upper key of the bracketing pair, or of the end pair outside
  // them.
  uint32_t index = keyCount == 1 ? 0 : 1;
  while (index + 1 < keyCount && sequence->keys[index].position < position) ++index;
  *found = &sequence->keys[index];
}

// The parameters in force at `position`, into `out` (recordSize bytes).
bool ParamsInForce(KeySequence* sequence, KeyProcPtr keyProc, int32_t position, int32_t recordSize,
                   void* out) {
  KeyRecord* found = nullptr;
  FindKey(sequence, &found, uint32_t(sequence->count), position);
  if (found == nullptr || found->params == nullptr) return false;
  // One key leaves no pair to interpolate between, so its record is copied directly. Otherwise the
  // key procedure interpolates between the found key and the one before it; keyProc must be
  // non-null here, which both callers check.
  if (sequence->count == 1) {
    std::memcpy(out, found->params, size_t(recordSize));
    return true;
  }
  auto* target = static_cast<KeyParams*>(out);
  return keyProc(VFK_INTERPOLATE, position, &target, found - 1, found) == 1;
}

struct FilmGeometry {
  int32_t width;
  int32_t height;  // rows, whatever the header's sign
  int32_t bytesPerPixel;
  size_t imageBytes;
};

bool DescribeFilm(const FilmRequest& request, FilmGeometry* geometry) {
  if (request.frameCount < 1 || request.bitmapInfo == nullptr || request.srcBits == nullptr ||
      request.filmBits == nullptr || !HasKeys(request.keySeq))
    return false;
  const BITMAPINFOHEADER& header = *request.bitmapInfo;
  if (header.biBitCount != 24 && header.biBitCount != 32) return false;
  // INT32_MIN is refused because std::abs cannot represent its negation.
  if (header.biWidth <= 0 || header.biHeight == 0 || header.biHeight == INT32_MIN) return false;
  geometry->width = header.biWidth;
  geometry->height = std::abs(header.biHeight);
  geometry->bytesPerPixel = header.biBitCount / 8;
  // Rows are padded to a multiple of four bytes: 321 pixels at 24 bits take 963 bytes, stored as
  // 964. The total is computed in 64 bits and capped at INT32_MAX.
  const uint64_t stride =
      (uint64_t(geometry->bytesPerPixel) * uint64_t(geometry->width) + 3) & ~3ull;
  const uint64_t bytes = stride * uint64_t(geometry->height);
  if (bytes > INT32_MAX) return false;
  geometry->imageBytes = size_t(bytes);
  return true;
}

int32_t FilmPosition(const KeySequence& sequence, int32_t frame, int32_t frameCount) {
  const int64_t first = sequence.keys[0].position;
  const int64_t last = sequence.keys[sequence.count - 1].position;
  if (frameCount == 1) return int32_t(first);
  // Spreads the frames evenly from the first key's position to the last's, both included, in
  // 64-bit arithmetic: keys 0 to 9 over 4 frames give 0, 3, 6 and 9.
  return int32_t(first + (last - first) * frame / (frameCount - 1));
}

// Where the four functions record what they receive; null when no test asks.
std::atomic<Vft32CallLog*> g_callLog{nullptr};

// Copies the sequence header and at most VFT32_LOGGED_KEYS keys with their parameter records into
// the log entry, so the log holds their values and not only pointers.
void RecordFilmSequence(Vft32CallLog::MakeFilmCall* call, const FilmRequest* request) {
  call->keySeq = request != nullptr ? request->keySeq : nullptr;
  if (call->keySeq == nullptr) return;
  call->sequence = *call->keySeq;
  if (call->sequence.keys == nullptr) return;
  for (int32_t i = 0; i < call->sequence.count && i < VFT32_LOGGED_KEYS; ++i) {
    call->keys[i] = call->sequence.keys[i];
    if (call->keys[i].params != nullptr) call->params[i] = *call->keys[i].params;
  }
}

}  // namespace

extern "C" {

void VFT32_CALL vft32FindKey(KeySequence* sequence, KeyRecord** found, uint32_t keyCount,
                             int32_t position) {
  if (Vft32CallLog* log = g_callLog.load()) {
    log->findKey = {log->findKey.calls + 1, sequence, found, keyCount, position};
  }
  FindKey(sequence, found, keyCount, position);
}

int32_t VFT32_CALL vft32DupKeySeq(KeySequence* source, KeySequence* copy, int32_t recordSize) {
  if (Vft32CallLog* log = g_callLog.load()) {
    log->dupKeySeq = {log->dupKeySeq.calls + 1, source, copy, recordSize};
  }
  // On any failure 0 is returned and *copy is left untouched; a key without a parameter record
  // also fails the copy.
  if (source == nullptr || copy == nullptr || source->count < 0 || recordSize <= 0) return 0;
  if (source->count > 0 && source->keys == nullptr) return 0;
  KeySequence duplicate = *source;
  // An empty sequence still gets one slot so the copy's keys pointer is non-null.
  const size_t slots = source->count > 0 ? size_t(source->count) : 1;
  duplicate.keys = static_cast<KeyRecord*>(AllocGlobalBlock(slots * sizeof(KeyRecord)));
  if (duplicate.keys == nullptr) return 0;
  for (int32_t i = 0; i < source->count; ++i) {
    KeyRecord& key = duplicate.keys[i];
    key.position = source->keys[i].position;
    if (source->keys[i].params == nullptr ||
        !AllocParams(source->keyProc, recordSize, &key.params)) {
      FreeKeys(source->keyProc, duplicate.keys, i);
      return 0;
    }
    CopyParams(source->keyProc, recordSize, key.params, &source->keys[i]);
  }
  *copy = duplicate;
  return 1;
}

int32_t VFT32_CALL IsSameOption(KeySequence* sequence, KeyProcPtr keyProc, void* compareArg,
                                int32_t position, int32_t recordSize) {
  if (Vft32CallLog* log = g_callLog.load()) {
    log->isSameOption = {
        log->isSameOption.calls + 1, sequence, keyProc, compareArg, position, recordSize};
  }
  if (!HasKeys(sequence) || keyProc == nullptr || compareArg == nullptr || recordSize <= 0 ||
      recordSize > kMaxRecordSize)
    return 0;
  // Zero-filled and 8-byte aligned; the parameters in force are written here and compared byte for
  // byte with compareArg, so 1 means identical records.
  alignas(8) unsigned char inForce[kMaxRecordSize] = {};
  if (!ParamsInForce(sequence, keyProc, position, recordSize, inForce)) return 0;
  return std::memcmp(inForce, compareArg, size_t(recordSize)) == 0 ? 1 : 0;
}

int32_t VFT32_CALL MakeFilm(FilmRequest* request, KeyProcPtr keyProc, FrameProcPtr frameProc,
                            int32_t frameKind) {
  if (Vft32CallLog* log = g_callLog.load()) {
    Vft32CallLog::MakeFilmCall call{};
    call.calls = log->makeFilm.calls + 1;
    call.request = request;
    call.keyProc = keyProc;
    call.frameProc = frameProc;
    call.frameKind = frameKind;
    RecordFilmSequence(&call, request);
    log->makeFilm = call;
  }
  FilmGeometry geometry;
  if (request == nullptr || keyProc == nullptr || frameProc == nullptr ||
      !DescribeFilm(*request, &geometry))
    return 0;
  KeySequence& sequence = *request->keySeq;

  KeyParams params{};
  FrameContext ctx{};
  ctx.params = &params;
  ctx.width = geometry.width;
  ctx.bytesPerPixel = geometry.bytesPerPixel;
  // rowBytes is the unpadded row, while frames are spaced by imageBytes, which includes the
  // four-byte row padding.
  ctx.rowBytes = geometry.width * geometry.bytesPerPixel;
  ctx.height = geometry.height;
  // A negative frameKind means none was given: 0 is passed with frameKindSet cleared.
  ctx.frameKind = frameKind >= 0 ? frameKind : 0;
  ctx.frameKindSet = frameKind >= 0 ? 1 : 0;
  ctx.srcBits = const_cast<uint8_t*>(request->srcBits);

  int32_t firstPosition = FilmPosition(sequence, 0, request->frameCount);
  // The job begins with the parameters at the first frame's position.
  if (!ParamsInForce(&sequence, keyProc, firstPosition, sizeof(KeyParams), &params)) return 0;
  ctx.op = VFF_BEGIN;
  if (frameProc(&ctx) != 1) return 0;

  bool complete = true;
  // Stops after the first frame whose parameters or render fail; filmBits must hold frameCount
  // images laid end to end.
  for (int32_t frame = 0; frame < request->frameCount && complete; ++frame) {
    const int32_t position = FilmPosition(sequence, frame, request->frameCount);
    complete = ParamsInForce(&sequence, keyProc, position, sizeof(KeyParams), &params);
    if (request->paramsOut != nullptr) request->paramsOut[frame] = params;
    if (request->positionsOut != nullptr) request->positionsOut[frame] = position;
    ctx.dstBits = request->filmBits + geometry.imageBytes * size_t(frame);
    ctx.op = VFF_RENDER;
    complete = complete && frameProc(&ctx) == 1;
  }
  ctx.op = VFF_END;
  // Once VFF_BEGIN has succeeded, VFF_END is sent whatever happened to the frames, and its result
  // is not checked.
  frameProc(&ctx);
  return complete ? 1 : 0;
}

int32_t vft32NewKeySeq(KeySequence* sequence, int32_t count, KeyProcPtr keyProc,
                       int32_t recordSize) {
  if (sequence == nullptr || count < 0 || recordSize <= 0) return 0;
  // Positions start as 0 to count-1; count 0 still allocates one slot so keys is non-null.
  const size_t slots = count > 0 ? size_t(count) : 1;
  auto* keys = static_cast<KeyRecord*>(AllocGlobalBlock(slots * sizeof(KeyRecord)));
  if (keys == nullptr) return 0;
  for (int32_t i = 0; i < count; ++i) {
    keys[i].position = i;
    if (!AllocParams(keyProc, recordSize, &keys[i].params)) {
      FreeKeys(keyProc, keys, i);
      return 0;
    }
  }
  *sequence = KeySequence{0, count > 0 ? count - 1 : 0, count, keys, keyProc};
  return 1;
}

void vft32FreeKeySeq(KeySequence* sequence) {
  if (sequence == nullptr || sequence->keys == nullptr) return;
  FreeKeys(sequence->keyProc, sequence->keys, sequence->count);
  // Clearing keys and count makes a second call do nothing.
  sequence->keys = nullptr;
  sequence->count = 0;
}

void vft32FreeParams(KeyParams* params) {
  // The record is released as a global block, without going through any key procedure.
  if (params != nullptr) ReleaseGlobalBlock(params);
}

void vft32RecordCalls(Vft32CallLog* log) {
  // The log is zeroed before it is published, so call counts start at 1; a null log stops
  // recording.
  if (log != nullptr) *log = Vft32CallLog{};
  g_callLog.store(log);
}

}  // extern "C"
