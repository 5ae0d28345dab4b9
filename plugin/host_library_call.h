// Calls into the host library that hold whichever way its functions return.
//
// On 32-bit x86 a host library may leave its arguments for the caller to
// remove (cdecl) or remove them itself (stdcall) while exporting the same
// undecorated names, and nothing tells a module which it has. A plain call
// to the wrong kind leaves the caller's stack pointer off by the arguments'
// size, and the module crashes on its way back. So on 32-bit x86 every call
// goes through CallKeepingStack, which parks the stack pointer in a
// callee-saved register and puts it back after the call. Elsewhere there is
// one convention and the call is a plain one.
//
//   CallHostLibrary(vft32FindKey, sequence, &found, keyCount, position);
//
// calls the function with exactly these arguments, in this order.
#pragma once

#include <cstdint>
#include <type_traits>

#if defined(__i386__)
// Calls `function` with `count` 32-bit words from `words` pushed as its
// arguments (the first nearest the return address) and returns EAX. The
// stack is the same after the call whether or not the callee removed them.
extern "C" uint32_t CallKeepingStack(const void* function, const uint32_t* words, uint32_t count);

namespace host_library_call {

// An argument as the 32-bit word it is passed as.
template <typename T>
uint32_t Word(T value) {
  static_assert(sizeof(T) <= sizeof(uint32_t), "host library arguments are 32-bit words");
  if constexpr (std::is_pointer_v<T>)
    return uint32_t(reinterpret_cast<uintptr_t>(value));
  else
    return uint32_t(value);
}

}  // namespace host_library_call
#endif

// Parameter types as they are, kept out of template deduction so that the
// arguments convert to them as in a plain call.
template <typename T>
struct HostLibraryParameter {
  using Type = T;
};

template <typename Result, typename... Params>
Result CallHostLibrary(Result (*function)(Params...),
                       typename HostLibraryParameter<Params>::Type... args) {
#if defined(__i386__)
  static_assert(sizeof...(Params) > 0, "every host library function takes arguments");
  const uint32_t words[] = {host_library_call::Word<Params>(args)...};
  const uint32_t eax =
      CallKeepingStack(reinterpret_cast<const void*>(function), words, uint32_t(sizeof...(Params)));
  if constexpr (std::is_void_v<Result>)
    static_cast<void>(eax);
  else
    return Result(eax);
#else
  return function(args...);
#endif
}
