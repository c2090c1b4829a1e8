// CallMeasuringStack(function, argument, record): calls the WINAPI function(argument) with the
// registers it must preserve set to the record's values, and writes to the record what they,
// the stack pointer and the caller's words just above the callee's own part of the stack hold
// after the call, and its result. The frame register holds the record throughout, so a callee
// that loses it leaves the record unwritten. CallMeasuringStackReturn is the return address of
// the call. The record's layout is StackCallRecord's (stack_checked.h).

#if defined(__x86_64__)
// x64: the argument in rcx, 32 bytes of home for the argument registers above the return address,
// which the callee may write; rbx, rsi, rdi, r12-r15 and xmm6-xmm15 kept, rbp the frame. The
// prologue makes all the room there is, so the function table entry describes the frame at the
// call, and an unwind from inside the callee comes back here.
        .text
        .globl CallMeasuringStack
        .globl CallMeasuringStackReturn
        .seh_proc CallMeasuringStack
CallMeasuringStack:
        pushq %rbp
        .seh_pushreg %rbp
        pushq %rbx
        .seh_pushreg %rbx
        pushq %rsi
        .seh_pushreg %rsi
        pushq %rdi
        .seh_pushreg %rdi
        pushq %r12
        .seh_pushreg %r12
        pushq %r13
        .seh_pushreg %r13
        pushq %r14
        .seh_pushreg %r14
        pushq %r15
        .seh_pushreg %r15
        // The callee's home (0-31), two words of ours above it (32-47), our xmm6-xmm15 (48-207).
        subq $216, %rsp
        .seh_stackalloc 216
        movaps %xmm6, 48(%rsp)
        .seh_savexmm %xmm6, 48
        movaps %xmm7, 64(%rsp)
        .seh_savexmm %xmm7, 64
        movaps %xmm8, 80(%rsp)
        .seh_savexmm %xmm8, 80
        movaps %xmm9, 96(%rsp)
        .seh_savexmm %xmm9, 96
        movaps %xmm10, 112(%rsp)
        .seh_savexmm %xmm10, 112
        movaps %xmm11, 128(%rsp)
        .seh_savexmm %xmm11, 128
        movaps %xmm12, 144(%rsp)
        .seh_savexmm %xmm12, 144
        movaps %xmm13, 160(%rsp)
        .seh_savexmm %xmm13, 160
        movaps %xmm14, 176(%rsp)
        .seh_savexmm %xmm14, 176
        movaps %xmm15, 192(%rsp)
        .seh_savexmm %xmm15, 192
        .seh_endprologue
        movq %r8, %rbp
        movq %rcx, %rax
        movq %rdx, %rcx
        leaq 48(%rsp), %rdx
        movq %rdx, 136(%rbp)            // stackBefore: the top of what the call may use
        movq 112(%rbp), %rdx            // the canary, in both our words above the home
        movq %rdx, 32(%rsp)
        movq %rdx, 40(%rsp)
        movq 0(%rbp), %rbx
        movq 8(%rbp), %rsi
        movq 16(%rbp), %rdi
        movq 24(%rbp), %r12
        movq 32(%rbp), %r13
        movq 40(%rbp), %r14
        movq 48(%rbp), %r15
        movdqu 168(%rbp), %xmm6
        movdqu 184(%rbp), %xmm7
        movdqu 200(%rbp), %xmm8
        movdqu 216(%rbp), %xmm9
        movdqu 232(%rbp), %xmm10
        movdqu 248(%rbp), %xmm11
        movdqu 264(%rbp), %xmm12
        movdqu 280(%rbp), %xmm13
        movdqu 296(%rbp), %xmm14
        movdqu 312(%rbp), %xmm15
        callq *%rax
CallMeasuringStackReturn:
        movq %rsp, 144(%rbp)            // stackAfter
        movq %rbx, 56(%rbp)
        movq %rsi, 64(%rbp)
        movq %rdi, 72(%rbp)
        movq %r12, 80(%rbp)
        movq %r13, 88(%rbp)
        movq %r14, 96(%rbp)
        movq %r15, 104(%rbp)
        movdqu %xmm6, 328(%rbp)
        movdqu %xmm7, 344(%rbp)
        movdqu %xmm8, 360(%rbp)
        movdqu %xmm9, 376(%rbp)
        movdqu %xmm10, 392(%rbp)
        movdqu %xmm11, 408(%rbp)
        movdqu %xmm12, 424(%rbp)
        movdqu %xmm13, 440(%rbp)
        movdqu %xmm14, 456(%rbp)
        movdqu %xmm15, 472(%rbp)
        movq %rbp, 152(%rbp)            // frame
        movq %rax, 160(%rbp)            // result
        movq 136(%rbp), %rcx
        movq -16(%rcx), %rdx
        movq %rdx, 120(%rbp)
        movq -8(%rcx), %rdx
        movq %rdx, 128(%rbp)
        leaq -48(%rcx), %rsp
        movaps 48(%rsp), %xmm6
        movaps 64(%rsp), %xmm7
        movaps 80(%rsp), %xmm8
        movaps 96(%rsp), %xmm9
        movaps 112(%rsp), %xmm10
        movaps 128(%rsp), %xmm11
        movaps 144(%rsp), %xmm12
        movaps 160(%rsp), %xmm13
        movaps 176(%rsp), %xmm14
        movaps 192(%rsp), %xmm15
        addq $216, %rsp
        popq %r15
        popq %r14
        popq %r13
        popq %r12
        popq %rdi
        popq %rsi
        popq %rbx
        popq %rbp
        retq
        .seh_endproc
#else
// x86: a cdecl function of ours; the argument on the stack, which the stdcall callee pops; ebx,
// esi and edi kept, ebp the frame. One word of ours above the argument.
        .text
        .globl _CallMeasuringStack
        .globl _CallMeasuringStackReturn
_CallMeasuringStack:
        pushl %ebp
        pushl %ebx
        pushl %esi
        pushl %edi
        movl 28(%esp), %ebp             // the record
        movl 20(%esp), %eax             // the function
        movl 24(%esp), %ecx             // its argument
        movl %esp, 32(%ebp)             // stackBefore
        pushl 24(%ebp)                  // the canary
        movl 0(%ebp), %ebx
        movl 4(%ebp), %esi
        movl 8(%ebp), %edi
        pushl %ecx
        call *%eax
_CallMeasuringStackReturn:
        movl %esp, 36(%ebp)             // stackAfter
        movl %ebx, 12(%ebp)
        movl %esi, 16(%ebp)
        movl %edi, 20(%ebp)
        movl %ebp, 40(%ebp)             // frame
        movl %eax, 44(%ebp)             // result
        movl 32(%ebp), %ecx
        movl -4(%ecx), %edx
        movl %edx, 28(%ebp)
        movl %ecx, %esp
        popl %edi
        popl %esi
        popl %ebx
        popl %ebp
        ret
#endif
