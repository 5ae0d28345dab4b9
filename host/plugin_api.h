// The plug-in interface between a host and a Sundermark module: the records
// that cross the boundary, the operation codes, the callback types and the
// module's exports.
//
// All records are plain structs of 32-bit little-endian fields. On 32-bit
// targets (the real modules) every size and offset is the fixed one asserted
// at the end of this file. On 64-bit builds (native Linux) pointer fields are
// pointer-sized, so records holding pointers grow accordingly; the field order
// is the same.
//
// Ownership: the host owns ActionRecords, key sequences, key arrays, KeyParams
// blocks (allocated and freed on its behalf through KeyProc), FilmRequests and
// frames. A module owns its FilterInfo, its default KeyParams records, its
// built-in preview sequence while MakeFilm runs, and each render job's
// WorkArea from begin to end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/win32.h"

// --- Return values shared by every operation. ---
// 1 success, 0 failure or nothing done, > 1 the string resource ID of an
// error text.
enum : int32_t { VF_FAILED = 0, VF_OK = 1 };

// String resource IDs of every module.
enum : uint32_t {
  IDS_OUT_OF_MEMORY = 2,
  IDS_FILTER_ID = 300,
  IDS_FILTER_NAME = 310,
  IDS_FILTER_VENDOR = 320,
  IDS_FILTER_MENU_NAME = 360,
  IDS_FILTER_COPYRIGHT = 370,
};

// --- Keys. ---

// Parameters of one key; also the unit of defaults and of interpolation.
// Only mode 0 renders; level never changes pixels.
struct KeyParams {
  int32_t mode;
  int32_t level;
};

struct KeyRecord {
  int32_t position;   // along the clip, ascending within a sequence
  KeyParams* params;  // the key's own KeyParams block
};

// KeyProc operations; only the low 16 bits of `op` select.
enum : uint32_t {
  VFK_INTERPOLATE = 0,  // *target <- parameters in force at position
  VFK_ALLOC = 1,        // *target <- new zero-filled KeyParams block
  VFK_FREE = 2,         // release the block *target names
  VFK_COPY = 3,         // *target <- first->params
};

typedef int32_t(WINAPI* KeyProcPtr)(uint32_t op, int32_t position, KeyParams** target,
                                    KeyRecord* first, KeyRecord* second);

struct KeySequence {
  uint32_t hostWord0;  // host's, copied along, never interpreted
  int32_t extent;      // host's; the built-in preview sequence sets its last position
  int32_t count;       // number of records in keys
  KeyRecord* keys;     // ascending positions; a locked global memory block in host sequences
  KeyProcPtr keyProc;  // the key callback
};

// --- Frames. ---

struct WorkArea;  // private to the frame callback

// FrameContext.op values; any other value renders.
enum : int32_t { VFF_BEGIN = 1, VFF_RENDER = 2, VFF_END = 3 };

// Frame kinds the render step leaves alone when frameKindSet is non-zero.
enum : int32_t { VF_FRAMEKIND_SKIP_A = 11, VF_FRAMEKIND_SKIP_B = 12 };

struct FrameContext {
  uint8_t* srcBits;       // in: first byte of the source bits, bottom row first
  uint8_t* dstBits;       // in: destination bits, same geometry
  uint8_t** srcRows;      // out: the job's source row table, top row first
  uint8_t** dstRows;      // out: the job's destination row table
  KeyParams* params;      // in: parameters in force; begin reads mode
  int32_t width;          // in: pixels per row
  int32_t rowBytes;       // in: width * bytesPerPixel, no padding
  int32_t bytesPerPixel;  // in: biBitCount / 8
  int32_t height;         // in: rows
  int32_t frameKind;      // in: 11 and 12 are skipped when frameKindSet
  int32_t frameKindSet;   // in: non-zero enables the frameKind test
  int32_t op;             // in: 1 begin, 3 end, anything else render
  WorkArea* work;         // in/out: the job's work area
};

typedef int32_t(WINAPI* FrameProcPtr)(FrameContext* ctx);

// --- Actions. ---

enum : int32_t {
  VFA_SETKEYS = 0,
  VFA_BEGIN = 1,
  VFA_RENDER = 2,
  VFA_END = 3,
  VFA_SAMEOPTION = 4,
  VFA_GETPARAMS = 5,
};

// Host callback that shows an error text; modules always pass (1, 0, text, 0).
typedef int32_t(WINAPI* MessageProc)(int32_t kind, int32_t arg2, const char* text, int32_t arg4);

struct ActionRecord {
  int32_t action;
  int32_t frameKind;
  uint32_t hostField08;
  int32_t frameKindSet;
  uint32_t hostField10;
  uint32_t hostField14;
  uint32_t keyCount;  // compared with 1 unsigned
  int32_t position;
  void* compareArg;  // passed through to IsSameOption
  KeySequence* keySeq;
  MessageProc messageProc;
  KeyParams* paramsOut;
  BITMAPINFOHEADER* bitmapInfo;
  uint8_t* srcBits;
  uint32_t hostField38;
  uint8_t* dstBits;
  WorkArea* instance;  // the render job's work area between calls
  uint32_t hostField44;
  uint32_t hostField48;
};

// --- Module information. ---

enum : uint32_t { VF_INFO_VERSION = 0x00040000 };

// vfGetInfo selectors.
enum : int32_t { VFI_DEFAULTKEYS = 0, VFI_MAKEFILM = 1 };

struct FilterInfo {
  uint32_t infoVersion;
  // The module's texts, each from its string resource. The identifier is
  // the first 16 bytes of its string, unterminated when that is as long.
  char identifier[16];  // string 300: family and product
  char name[64];        // string 310
  char menuName[64];    // string 360: the name the host's menu shows
  char vendor[64];      // string 320
  char copyright[64];   // string 370
  int32_t keyDataSize;  // sizeof(KeyParams)
  int32_t keySpanFirst;
  int32_t keySpanLast;
};

// The preview film request. The module touches only `keySeq`; the rest is
// the host library's (see host/vft32.h).
struct FilmRequest {
  int32_t frameCount;            // film frames, at least 1
  BITMAPINFOHEADER* bitmapInfo;  // geometry of the source and of each film frame
  KeySequence* keySeq;           // keys the film follows; null asks the module for its own
  const uint8_t* srcBits;        // the source picture, bottom row first
  uint8_t* filmBits;             // frameCount frames, each a whole image, one after another
  KeyParams* paramsOut;          // optional: frameCount records, the parameters of each frame
  int32_t* positionsOut;         // optional: frameCount positions, one per frame
};

// --- Exports of every module (cdecl). ---
#if defined(_WIN32)
#define VF_EXPORT
#else
#define VF_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
typedef int32_t (*VfExpressFn)(FilterInfo* out);
typedef int32_t (*VfActionFn)(uint32_t unused, ActionRecord* record);
typedef int32_t (*VfGetInfoFn)(uint32_t unused1, uint32_t unused2, int32_t selector, void* record);
}

// --- Fixed layouts of the 32-bit modules. ---
static_assert(sizeof(KeyParams) == 8, "KeyParams is 8 bytes");
static_assert(sizeof(FilterInfo) == 288, "FilterInfo is 288 bytes");
static_assert(offsetof(FilterInfo, identifier) == 0x004 && offsetof(FilterInfo, name) == 0x014 &&
                  offsetof(FilterInfo, menuName) == 0x054 &&
                  offsetof(FilterInfo, vendor) == 0x094 &&
                  offsetof(FilterInfo, copyright) == 0x0D4 &&
                  offsetof(FilterInfo, keyDataSize) == 0x114 &&
                  offsetof(FilterInfo, keySpanFirst) == 0x118 &&
                  offsetof(FilterInfo, keySpanLast) == 0x11C,
              "FilterInfo field offsets");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(KeyRecord) == 8 && offsetof(KeyRecord, params) == 4, "KeyRecord layout");
static_assert(sizeof(KeySequence) == 20 && offsetof(KeySequence, count) == 0x08 &&
                  offsetof(KeySequence, keys) == 0x0C && offsetof(KeySequence, keyProc) == 0x10,
              "KeySequence layout");
static_assert(sizeof(FrameContext) == 52 && offsetof(FrameContext, params) == 0x10 &&
                  offsetof(FrameContext, width) == 0x14 && offsetof(FrameContext, height) == 0x20 &&
                  offsetof(FrameContext, frameKindSet) == 0x28 &&
                  offsetof(FrameContext, op) == 0x2C && offsetof(FrameContext, work) == 0x30,
              "FrameContext layout");
static_assert(
    sizeof(ActionRecord) == 76 && offsetof(ActionRecord, keyCount) == 0x18 &&
        offsetof(ActionRecord, position) == 0x1C && offsetof(ActionRecord, compareArg) == 0x20 &&
        offsetof(ActionRecord, keySeq) == 0x24 && offsetof(ActionRecord, messageProc) == 0x28 &&
        offsetof(ActionRecord, paramsOut) == 0x2C && offsetof(ActionRecord, bitmapInfo) == 0x30 &&
        offsetof(ActionRecord, srcBits) == 0x34 && offsetof(ActionRecord, dstBits) == 0x3C &&
        offsetof(ActionRecord, instance) == 0x40 && offsetof(ActionRecord, hostField48) == 0x48,
    "ActionRecord layout");
static_assert(offsetof(FilmRequest, keySeq) == 8 && sizeof(FilmRequest) == 28,
              "FilmRequest layout");
#endif
