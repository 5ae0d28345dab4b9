// SUND_SANITIZED is 1 in a build under AddressSanitizer, ThreadSanitizer or
// MemorySanitizer, which bring allocators and reports of their own. (A
// build whose sanitizer flags reach only the C++ compiler defines it for
// its C sources itself.)
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define SUND_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SUND_SANITIZED 1
#endif
