// The host library Vft32: the four functions a module imports, and the host
// side's helpers for owning key sequences. On Windows they come from
// Vft32.dll; elsewhere from our libVft32.so.
//
// Calling convention: every function here is exported under its plain,
// undecorated name. host/vft32.def lists the names; the modules link against
// an import library made from it alone, so they bind to any Vft32.dll with
// these exports. A host library's four functions may leave their arguments
// to the caller (cdecl) or remove them themselves (stdcall): the modules call
// them through CallHostLibrary (plugin/host_library_call.h), which holds
// either way. Our library is cdecl; built with VFT32_CALL=__stdcall (the
// second Windows stand-in, bin/stdcall/Vft32.dll) its four functions are
// stdcall. The host-side helpers below are cdecl in both.
//
// Formats the library defines
// ---------------------------
// vft32FindKey(sequence, found, keyCount, position)
//   | keyCount | *found                                                       |
//   |----------|--------------------------------------------------------------|
//   | 0        | the key in force, used as it is: the last of the sequence's   |
//   |          | `count` keys at or before `position`, else keys[0]            |
//   | 1        | &keys[0]                                                      |
//   | > 1      | &keys[i], i >= 1: the first key at or after `position`;       |
//   |          | keys[n-1] past the last key, keys[1] before the first, so     |
//   |          | keys[i-1] and keys[i] always exist and bracket what they can. |
//   A null sequence or key array, no keys, or a keyCount above the sequence's
//   count gives null.
//
// vft32DupKeySeq(source, copy, recordSize) -> 1 / 0
//   copy <- source's five fields, with a new key array (a global memory block)
//   and new parameter blocks: through source->keyProc (VFK_ALLOC, VFK_COPY)
//   when it is set, else plain zero-filled global blocks of recordSize bytes
//   filled by copying. On failure everything obtained is released, `copy` is
//   left untouched and the result is 0.
//
// IsSameOption(sequence, keyProc, compareArg, position, recordSize) -> 1 / 0
//   compareArg points at a record of recordSize bytes (a KeyParams). Result 1
//   when the parameters in force at `position` in `sequence` (found as by
//   vft32FindKey with sequence->count keys, interpolated through keyProc)
//   equal that record byte for byte; 0 when they differ or cannot be had.
//
// MakeFilm(request, keyProc, frameProc, frameKind) -> 1 / 0
//   FilmRequest (host/plugin_api.h):
//   | Offset | Field        | Meaning                                             |
//   |--------|--------------|-----------------------------------------------------|
//   | 0x00   | frameCount   | frames in the film, >= 1                            |
//   | 0x04   | bitmapInfo   | geometry of the source and of every film frame      |
//   |        |              | (biBitCount 24 or 32, biWidth > 0, biHeight != 0)   |
//   | 0x08   | keySeq       | keys the film follows (at least one)                |
//   | 0x0C   | srcBits      | the source picture                                  |
//   | 0x10   | filmBits     | frameCount images of stride x |height| bytes each   |
//   | 0x14   | paramsOut    | optional: parameters used for each frame            |
//   | 0x18   | positionsOut | optional: position of each frame                    |
//   Frame i is rendered at position first + (last - first) * i / (frameCount - 1)
//   (rounded down; the first key's position for a one-frame film), where first
//   and last are the positions of the sequence's first and last keys. Its
//   parameters come from the keys through keyProc (VFK_INTERPOLATE between the
//   bracketing keys, as vfAction does; copied when there is one key). One
//   render job runs the film: FrameProc begin (with frame 0's parameters),
//   render once per frame, end. frameKind >= 0 is passed on as FrameContext
//   frameKind with frameKindSet 1; a negative value (the modules pass -1)
//   leaves frameKindSet 0. Result 1 when every call succeeded; 0 for a bad
//   request, when begin fails, or when any render does not return 1 (the job
//   is still ended).
#pragma once

#include <cstdint>

#include "host/plugin_api.h"

#if defined(_WIN32)
#if defined(VFT32_BUILDING)
#define VFT32_API __declspec(dllexport)
#else
#define VFT32_API __declspec(dllimport)
#endif
#else
#define VFT32_API __attribute__((visibility("default")))
#endif

#ifndef VFT32_CALL
#define VFT32_CALL
#endif

extern "C" {

// --- Imported by the modules. ---
VFT32_API int32_t VFT32_CALL vft32DupKeySeq(KeySequence* source, KeySequence* copy,
                                            int32_t recordSize);
VFT32_API void VFT32_CALL vft32FindKey(KeySequence* sequence, KeyRecord** found, uint32_t keyCount,
                                       int32_t position);
VFT32_API int32_t VFT32_CALL IsSameOption(KeySequence* sequence, KeyProcPtr keyProc,
                                          void* compareArg, int32_t position, int32_t recordSize);
VFT32_API int32_t VFT32_CALL MakeFilm(FilmRequest* request, KeyProcPtr keyProc,
                                      FrameProcPtr frameProc, int32_t frameKind);

// --- Host side: owning sequences. ---
// Fills `sequence` with `count` keys at positions 0, 1, ... whose parameter
// blocks come from keyProc (VFK_ALLOC) or, when keyProc is null, are plain
// zero-filled global blocks of recordSize bytes. 1 on success; on failure
// nothing is left allocated and the result is 0.
VFT32_API int32_t vft32NewKeySeq(KeySequence* sequence, int32_t count, KeyProcPtr keyProc,
                                 int32_t recordSize);
// Releases every parameter block (through sequence->keyProc when set) and the
// key array, and clears the sequence's count and keys.
VFT32_API void vft32FreeKeySeq(KeySequence* sequence);
// Releases a parameter block that no sequence names any more (for instance
// the blocks of a key array that VFA_SETKEYS replaced).
VFT32_API void vft32FreeParams(KeyParams* params);

// --- For tests: what the four functions receive. ---
// The last call of each, as it arrived; MakeFilm's also with the sequence
// its request named on entry, copied then with its first keys.
enum : int32_t { VFT32_LOGGED_KEYS = 4 };
struct Vft32CallLog {
  struct DupKeySeqCall {
    int32_t calls;
    KeySequence* source;
    KeySequence* copy;
    int32_t recordSize;
  } dupKeySeq;
  struct FindKeyCall {
    int32_t calls;
    KeySequence* sequence;
    KeyRecord** found;
    uint32_t keyCount;
    int32_t position;
  } findKey;
  struct IsSameOptionCall {
    int32_t calls;
    KeySequence* sequence;
    KeyProcPtr keyProc;
    void* compareArg;
    int32_t position;
    int32_t recordSize;
  } isSameOption;
  struct MakeFilmCall {
    int32_t calls;
    FilmRequest* request;
    KeyProcPtr keyProc;
    FrameProcPtr frameProc;
    int32_t frameKind;
    KeySequence* keySeq;                  // request->keySeq on entry
    KeySequence sequence;                 // *keySeq on entry, when it was set
    KeyRecord keys[VFT32_LOGGED_KEYS];    // its first keys (at most count)
    KeyParams params[VFT32_LOGGED_KEYS];  // and what their params held
  } makeFilm;
};
// Records every later call into *log (cleared first), until called with
// null. Calls from several threads at once must not be recorded.
VFT32_API void vft32RecordCalls(Vft32CallLog* log);

}  // extern "C"
