/* The allocation functions of the process, replaced by ones that pass each
 * call on to the allocator that would have had it (glibc's, or one
 * preloaded in front of it) and note when it fails. The program's own
 * definitions come first for every library it loads. */
#define _GNU_SOURCE
#include "tools/process/allocation_watch.h"

#include <errno.h> /* and glibc's features.h, which says whether it is glibc */
#include <stddef.h>

#include "tools/common/sanitizers.h"
#include "tools/process/policy_order.h"

#if defined(SUND_SANITIZED) || !defined(__GLIBC__)

int SundAllocationWatchActive(void) { return 0; }
int SundAllocationFailed(void) { return 0; }

#else

#include <dlfcn.h>

#define SUND_EXPORTED __attribute__((visibility("default")))

/* glibc's own allocator, for the calls made before the next one is known
 * (the dynamic loader and dlsym allocate too). */
extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

typedef void* (*MallocFunction)(size_t);
typedef void* (*CallocFunction)(size_t, size_t);
typedef void* (*ReallocFunction)(void*, size_t);
typedef void* (*MemalignFunction)(size_t, size_t);
typedef int (*PosixMemalignFunction)(void**, size_t, size_t);

static MallocFunction nextMalloc;
static CallocFunction nextCalloc;
static ReallocFunction nextRealloc;
static MemalignFunction nextMemalign;
static MemalignFunction nextAlignedAlloc;
static PosixMemalignFunction nextPosixMemalign;

static int failed;

/* The program's first constructor, while it has one thread (policy_order.h).
 * Calls made before it are served by glibc's allocator. */
static void FindNextAllocator(void) __attribute__((constructor(SUND_PRIORITY_ALLOCATION_WATCH)));
static void FindNextAllocator(void) {
  nextMalloc = (MallocFunction)dlsym(RTLD_NEXT, "malloc");
  nextCalloc = (CallocFunction)dlsym(RTLD_NEXT, "calloc");
  nextRealloc = (ReallocFunction)dlsym(RTLD_NEXT, "realloc");
  nextMemalign = (MemalignFunction)dlsym(RTLD_NEXT, "memalign");
  nextAlignedAlloc = (MemalignFunction)dlsym(RTLD_NEXT, "aligned_alloc");
  nextPosixMemalign = (PosixMemalignFunction)dlsym(RTLD_NEXT, "posix_memalign");
}

/* A null block for a request of some bytes is a failure. */
static void* Noted(void* block, int someBytes) {
  if (block == NULL && someBytes) __atomic_store_n(&failed, 1, __ATOMIC_RELAXED);
  return block;
}

SUND_EXPORTED void* malloc(size_t size) {
  return Noted(nextMalloc ? nextMalloc(size) : __libc_malloc(size), size != 0);
}

SUND_EXPORTED void* calloc(size_t count, size_t size) {
  return Noted(nextCalloc ? nextCalloc(count, size) : __libc_calloc(count, size),
               count != 0 && size != 0);
}

/* realloc(block, 0) frees the block and may give null. */
SUND_EXPORTED void* realloc(void* block, size_t size) {
  return Noted(nextRealloc ? nextRealloc(block, size) : __libc_realloc(block, size), size != 0);
}

SUND_EXPORTED void* memalign(size_t alignment, size_t size) {
  return Noted(nextMemalign ? nextMemalign(alignment, size) : __libc_memalign(alignment, size),
               size != 0);
}

SUND_EXPORTED void* aligned_alloc(size_t alignment, size_t size) {
  return Noted(
      nextAlignedAlloc ? nextAlignedAlloc(alignment, size) : __libc_memalign(alignment, size),
      size != 0);
}

SUND_EXPORTED int posix_memalign(void** block, size_t alignment, size_t size) {
  if (nextPosixMemalign == NULL) {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    *block = Noted(__libc_memalign(alignment, size), size != 0);
    return *block != NULL || size == 0 ? 0 : ENOMEM;
  }
  const int status = nextPosixMemalign(block, alignment, size);
  if (status == ENOMEM) __atomic_store_n(&failed, 1, __ATOMIC_RELAXED);
  return status;
}

int SundAllocationWatchActive(void) { return 1; }
int SundAllocationFailed(void) { return __atomic_load_n(&failed, __ATOMIC_RELAXED); }

#endif
