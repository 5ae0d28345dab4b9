/*
 * Implements ProbeCall with a cdecl assembly routine that pushes the arguments right to left on a
 * stack it misaligns on purpose, calls the function, and measures how far the callee moved the
 * stack pointer.
 */
#include "tests/windows/call_probe.h"

#if !defined(__i386__)
#error "the call probe is 32-bit x86 code"
#endif

// uint32_t CallProbe(function, args, count, uint32_t* popped), cdecl.
extern "C" uint32_t CallProbe(const void* function, const uint32_t* args, uint32_t count,
                              uint32_t* popped);

// ebx keeps the stack pointer from before the pushes, so popped is 0 when the caller must clean up
// and 4 * count when the callee did, e.g. 16 for four stdcall arguments. esp is rebuilt from ebp
// afterwards, so the routine returns correctly either way.
asm(R"(
    .text
    .globl _CallProbe
    .def _CallProbe; .scl 2; .type 32; .endef
_CallProbe:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    # Stack before the arguments: chosen so that after pushing them it sits
    # 8 bytes off a 16-byte boundary.
    movl 16(%ebp), %ecx
    shll $2, %ecx
    movl %esp, %eax
    subl %ecx, %eax
    subl $64, %eax
    andl $-16, %eax
    addl $8, %eax
    addl %ecx, %eax
    movl %eax, %esp
    movl %esp, %ebx
    movl 12(%ebp), %esi
    movl 16(%ebp), %ecx
1:  testl %ecx, %ecx
    jz 2f
    pushl -4(%esi,%ecx,4)
    decl %ecx
    jmp 1b
2:  call *8(%ebp)
    # popped = esp after the call - (ebx - 4 * count)
    movl %esp, %ecx
    subl %ebx, %ecx
    movl 16(%ebp), %edx
    leal (%ecx,%edx,4), %ecx
    movl 20(%ebp), %edx
    movl %ecx, (%edx)
    leal -8(%ebp), %esp
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");

ProbedCall ProbeCall(const void* function, const uint32_t* args, uint32_t count) {
  ProbedCall call{};
  call.result = CallProbe(function, args, count, &call.bytesPopped);
  return call;
}

// The list's storage outlives the call, so its pointer can be passed straight on.
ProbedCall ProbeCall(const void* function, std::initializer_list<uint32_t> args) {
  return ProbeCall(function, args.begin(), uint32_t(args.size()));
}
