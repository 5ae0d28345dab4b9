// Calls a function of a 32-bit x86 module with its arguments pushed right to
// left, as both calling conventions pass them, and tells which convention
// the callee follows by how much of the stack it removed on return. The stack
// is left 8 bytes off a 16-byte boundary at the call, as a host built with
// another compiler may leave it.
#pragma once

#include <cstdint>
#include <initializer_list>

struct ProbedCall {
  uint32_t result;       // EAX
  uint32_t bytesPopped;  // 0 for cdecl (the caller cleans up), 4 per argument for stdcall
};

ProbedCall ProbeCall(const void* function, const uint32_t* args, uint32_t count);
ProbedCall ProbeCall(const void* function, std::initializer_list<uint32_t> args);

template <typename T>
uint32_t Arg(T* pointer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}
