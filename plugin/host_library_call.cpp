#include "plugin/host_library_call.h"

#if defined(__i386__)
// The stack pointer is kept in EBP, which every callee preserves, and put
// back from there after the call. The arguments are laid out on a 16-byte
// boundary, whatever alignment the caller left.
extern "C" __attribute__((naked)) uint32_t CallKeepingStack(const void* /*function*/,
                                                            const uint32_t* /*words*/,
                                                            uint32_t /*count*/) {
  asm(R"(
    pushl %ebp
    movl %esp, %ebp
    pushl %esi
    movl 12(%ebp), %esi
    movl 16(%ebp), %ecx
    leal (,%ecx,4), %eax
    subl %eax, %esp
    andl $-16, %esp
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    movl (%esi,%ecx,4), %eax
    movl %eax, (%esp,%ecx,4)
    jmp 1b
2:  call *8(%ebp)
    leal -4(%ebp), %esp
    popl %esi
    popl %ebp
    ret
  )");
}
#endif
