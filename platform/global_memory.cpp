// Global memory stand-in. Blocks live in a registry so that every call can
// tell a live block from a stale or foreign handle or address, and so tests
// can count what is left.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/win32_standin.h"

namespace {

struct Block {
  size_t bytes;
  int lockCount;
  alignas(std::max_align_t) unsigned char data[1];
};

constexpr size_t kHeaderBytes = offsetof(Block, data);

struct Registry {
  std::mutex mutex;
  std::unordered_map<const void*, Block*> byAddress;  // data address -> block
  std::unordered_map<const void*, Block*> byHandle;   // handle -> block
  int failAfter = -1;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // outlives every module's unload
  return *registry;
}

Block* LiveBlock(Registry& registry, HGLOBAL handle) {
  auto found = registry.byHandle.find(handle);
  return found == registry.byHandle.end() ? nullptr : found->second;
}

bool ShouldFailThisAllocation(Registry& registry) {
  if (registry.failAfter < 0) return false;
  if (registry.failAfter-- > 0) return false;
  return true;  // failAfter is now -1: one failure only
}

}  // namespace

extern "C" {

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  if (ShouldFailThisAllocation(registry)) return nullptr;
  if (bytes > SIZE_MAX - kHeaderBytes) return nullptr;
  auto* block = static_cast<Block*>(std::malloc(kHeaderBytes + (bytes ? bytes : 1)));
  if (block == nullptr) return nullptr;
  block->bytes = bytes;
  block->lockCount = 0;
  // Without GMEM_ZEROINIT the contents are undefined; a pattern exposes any
  // caller that relies on zeros it did not ask for.
  std::memset(block->data, (flags & GMEM_ZEROINIT) ? 0x00 : 0xCD, bytes);
  registry.byAddress.emplace(block->data, block);
  registry.byHandle.emplace(block, block);
  return block;
}

LPVOID GlobalLock(HGLOBAL handle) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  Block* block = LiveBlock(registry, handle);
  if (block == nullptr) return nullptr;
  ++block->lockCount;
  return block->data;
}

BOOL GlobalUnlock(HGLOBAL handle) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  Block* block = LiveBlock(registry, handle);
  if (block == nullptr || block->lockCount == 0) return FALSE;
  return --block->lockCount > 0 ? TRUE : FALSE;
}

HGLOBAL GlobalHandle(LPCVOID address) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto found = registry.byAddress.find(address);
  return found == registry.byAddress.end() ? nullptr : found->second;
}

HGLOBAL GlobalFree(HGLOBAL handle) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  Block* block = LiveBlock(registry, handle);
  if (block == nullptr) return handle;
  registry.byAddress.erase(block->data);
  registry.byHandle.erase(block);
  std::free(block);
  return nullptr;
}

void PlatformFailAllocationAfter(int successesFirst) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.failAfter = successesFirst < 0 ? -1 : successesFirst;
}

size_t PlatformLiveBlockCount(void) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  return registry.byAddress.size();
}

int PlatformLockCount(HGLOBAL handle) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  Block* block = LiveBlock(registry, handle);
  return block == nullptr ? -1 : block->lockCount;
}

}  // extern "C"
