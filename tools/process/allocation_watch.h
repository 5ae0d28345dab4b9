// vfhost notices every allocation of its process that fails, its own or a
// library's. Some of libav's decoders take an allocation that fails inside
// a frame for damaged data and conceal it, or go on without a reference
// frame and say nothing: the render would end with frames that are not the
// input's. Once an allocation has failed, no output goes into place.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Whether the watch runs in this build (not under the sanitizers, which
// have allocators of their own).
int SundAllocationWatchActive(void);
// Whether an allocation has failed since the program started.
int SundAllocationFailed(void);

#ifdef __cplusplus
}
#endif
