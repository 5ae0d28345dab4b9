// Stand-ins for the few Windows services the modules use, for builds off
// Windows. Written from the documented behaviour of each call; only what the
// modules and their hosts need is here.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__GNUC__)
#define SUND_PLATFORM_API __attribute__((visibility("default")))
#else
#define SUND_PLATFORM_API
#endif

// The calling-convention marker only means something on 32-bit Windows.
#define WINAPI
#define APIENTRY

typedef int BOOL;
typedef unsigned int UINT;
typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef int32_t LONG;
typedef size_t SIZE_T;
typedef void* HANDLE;
typedef void* HGLOBAL;
typedef void* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef char* LPSTR;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

#pragma pack(push, 2)
// Device-independent bitmap header: 40 bytes, the layout of the BMP file
// format's info header.
struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;  // > 0: bottom-up rows, < 0: top-down
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};
#pragma pack(pop)
static_assert(sizeof(BITMAPINFOHEADER) == 40, "bitmap header is 40 bytes");

#define BI_RGB 0u

extern "C" {

// Global memory. A handle names a block; GlobalLock yields its address and
// GlobalHandle maps such an address back to the handle. Every call is safe on
// handles and addresses that name no live block (they fail instead).
SUND_PLATFORM_API HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
SUND_PLATFORM_API LPVOID GlobalLock(HGLOBAL block);
SUND_PLATFORM_API BOOL GlobalUnlock(HGLOBAL block);  // TRUE while still locked
SUND_PLATFORM_API HGLOBAL GlobalHandle(LPCVOID address);
SUND_PLATFORM_API HGLOBAL GlobalFree(HGLOBAL block);  // null on success

// String resources: copies at most bufferSize - 1 characters of string `id`
// of `module`, always terminates, returns the count copied; 0 when the module
// has no such string.
SUND_PLATFORM_API int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int bufferSize);

// --- Loader side, used by each module's attach code. ---
struct PlatformString {
  UINT id;
  const char* text;
};
SUND_PLATFORM_API void PlatformRegisterStrings(HINSTANCE module, const PlatformString* table,
                                               size_t count);
SUND_PLATFORM_API void PlatformUnregisterStrings(HINSTANCE module);

// --- Test hooks. ---
// After `successesFirst` more successful GlobalAlloc calls, the next one
// fails (once). A negative value cancels a pending failure.
SUND_PLATFORM_API void PlatformFailAllocationAfter(int successesFirst);
// Number of blocks allocated and not yet freed.
SUND_PLATFORM_API size_t PlatformLiveBlockCount(void);
// Lock count of a live block, -1 for a handle that names none.
SUND_PLATFORM_API int PlatformLockCount(HGLOBAL block);

}  // extern "C"
