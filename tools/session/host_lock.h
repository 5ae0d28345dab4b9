// A plain mutex for host-side bookkeeping that also builds with MinGW's
// win32 thread model, whose C++ library has no std::mutex.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

class HostMutex {
 public:
  HostMutex() { InitializeCriticalSection(&section_); }
  ~HostMutex() { DeleteCriticalSection(&section_); }
  HostMutex(const HostMutex&) = delete;
  HostMutex& operator=(const HostMutex&) = delete;
  void lock() { EnterCriticalSection(&section_); }
  void unlock() { LeaveCriticalSection(&section_); }

 private:
  CRITICAL_SECTION section_;
};
#else
#include <mutex>
using HostMutex = std::mutex;
#endif

// Holds a HostMutex for one scope.
class HostLock {
 public:
  explicit HostLock(HostMutex& mutex) : mutex_(mutex) { mutex_.lock(); }
  ~HostLock() { mutex_.unlock(); }
  HostLock(const HostLock&) = delete;
  HostLock& operator=(const HostLock&) = delete;

 private:
  HostMutex& mutex_;
};
