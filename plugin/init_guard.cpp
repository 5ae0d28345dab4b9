// The guard of function-local statics, for the Windows modules. The C++
// runtime's own guard throws on lock errors, so linking it pulls the whole
// exception machinery into a module that uses no exceptions; this one only
// spins, which suffices for the few cheap initialisations a module runs.
//
// Guard layout as the compiler uses it: byte 0 is non-zero once the object is
// initialised (the compiler tests it inline before calling in here); byte 1
// marks an initialisation in progress.

namespace {

unsigned char* GuardBytes(long long* guard) { return reinterpret_cast<unsigned char*>(guard); }

bool IsInitialised(const unsigned char* bytes) {
  return __atomic_load_n(&bytes[0], __ATOMIC_ACQUIRE) != 0;
}

}  // namespace

extern "C" {

// 1: the caller initialises the object and then calls __cxa_guard_release
// (or __cxa_guard_abort); 0: another thread already has.
int __cxa_guard_acquire(long long* guard) {
  unsigned char* bytes = GuardBytes(guard);
  for (;;) {
    if (IsInitialised(bytes)) return 0;
    unsigned char idle = 0;
    if (__atomic_compare_exchange_n(&bytes[1], &idle, 1, false, __ATOMIC_ACQUIRE,
                                    __ATOMIC_RELAXED)) {
      if (!IsInitialised(bytes)) return 1;
      __atomic_store_n(&bytes[1], 0, __ATOMIC_RELEASE);
      return 0;
    }
    __builtin_ia32_pause();
  }
}

void __cxa_guard_release(long long* guard) {
  unsigned char* bytes = GuardBytes(guard);
  __atomic_store_n(&bytes[0], 1, __ATOMIC_RELEASE);
  __atomic_store_n(&bytes[1], 0, __ATOMIC_RELEASE);
}

void __cxa_guard_abort(long long* guard) {
  __atomic_store_n(&GuardBytes(guard)[1], 0, __ATOMIC_RELEASE);
}

}  // extern "C"
