/* Preloaded into a program (LD_PRELOAD), makes one of its allocations fail,
 * as memory pressure would: SUND_FAIL_ALLOCATION=N fails the Nth call of
 * malloc, calloc, realloc, posix_memalign, aligned_alloc or memalign
 * (operator new and libav's allocators come through these), counted from
 * the moment the program is loaded. With SUND_ALLOCATIONS_TO=FILE the count
 * of allocations is written to FILE as the program exits, to learn how
 * many a run takes. glibc's own allocator does the work. */
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

static uint64_t failing = 0; /* the allocation to fail, from 1; 0: none */
static uint64_t counted = 0;

static void CountingStarts(void) __attribute__((constructor));
static void CountingStarts(void) {
  const char* at = getenv("SUND_FAIL_ALLOCATION");
  if (at != NULL) failing = strtoull(at, NULL, 10);
}

static void CountingEnds(void) __attribute__((destructor));
static void CountingEnds(void) {
  const char* to = getenv("SUND_ALLOCATIONS_TO");
  if (to == NULL) return;
  const int file = open(to, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (file < 0) return;
  char text[32];
  const int length = snprintf(text, sizeof text, "%llu\n",
                              (unsigned long long)__atomic_load_n(&counted, __ATOMIC_SEQ_CST));
  if (length > 0 && write(file, text, (size_t)length) < 0) {
    /* nothing to tell: the count is missing */
  }
  close(file);
}

/* Whether this allocation is the one to fail. */
static int Fails(void) {
  const uint64_t ordinal = __atomic_add_fetch(&counted, 1, __ATOMIC_SEQ_CST);
  return failing != 0 && ordinal == failing;
}

void* malloc(size_t size) {
  if (Fails()) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
  if (Fails()) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) {
  /* realloc(block, 0) frees the block; only a growing call can fail. */
  if (size != 0 && Fails()) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_realloc(block, size);
}

void* memalign(size_t alignment, size_t size) {
  if (Fails()) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** block, size_t alignment, size_t size) {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* allocated = memalign(alignment, size);
  if (allocated == NULL) return ENOMEM;
  *block = allocated;
  return 0;
}
