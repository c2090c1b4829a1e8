// Callees of one pointer argument that break the calling convention in one way each, for the
// harness's check that a call through StackChecked shows it.

#if defined(__x86_64__)
#define CALLEE(name) name
#define RETURN ret
#else
#define CALLEE(name) _##name##@4
#define RETURN ret $4
#endif

        .text
        .globl CALLEE(ChangesSavedRegister)
CALLEE(ChangesSavedRegister):
#if defined(__x86_64__)
        xorl %r13d, %r13d
#else
        xorl %esi, %esi
#endif
        RETURN

// x86: a plain `ret` leaves the argument on the stack; x64: one that pops a word too many.
        .globl CALLEE(MovesTheStack)
CALLEE(MovesTheStack):
#if defined(__x86_64__)
        ret $8
#else
        ret
#endif

// The word right above what the callee owns: x64's home area, x86's argument.
        .globl CALLEE(WritesTheCallersStack)
CALLEE(WritesTheCallersStack):
#if defined(__x86_64__)
        movq %rcx, 40(%rsp)
#else
        movl %eax, 8(%esp)
#endif
        RETURN
