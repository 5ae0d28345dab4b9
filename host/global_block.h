// Global memory blocks as every party of the interface uses them: moveable,
// zero-filled, locked for their whole life, released through the address.
#pragma once

#include "host/win32.h"

// A zero-filled block of `bytes`, locked; null when none could be had.
inline void* AllocGlobalBlock(SIZE_T bytes) {
  HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
  if (handle == nullptr) return nullptr;
  void* address = GlobalLock(handle);
  if (address == nullptr) GlobalFree(handle);
  return address;
}

// Releases a block obtained by AllocGlobalBlock, given its address.
inline void ReleaseGlobalBlock(const void* address) {
  GlobalUnlock(GlobalHandle(address));
  GlobalFree(GlobalHandle(address));
}
