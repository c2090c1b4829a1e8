// The five exports: the system library's function where it was found, the fallback otherwise.
//
// A forwarded call costs the load of its slot, a test that falls through and one indirect jump
// into the system function: no frame, no store, no copy of the path, the same instructions
// whichever compiler builds the module; the module-file test reads them back. The fallbacks
// share the exports' calling convention, so a null slot jumps to the fallback with the caller's
// frame as it stands. The slot of the export of ordinal n is the pointer at n pointers into
// g_pathDelegates (held so in path_delegates.h). On x86 every name is decorated as the
// compilers decorate a C function's: _name@4 for a function of one argument.

#if defined(__x86_64__)
#define SYMBOL(name) name
#else
#define SYMBOL(name) _##name##@4
#endif

#if defined(__clang__)
// lld writes the PDB from CodeView alone, which clang writes for C++ but not for assembly, so
// each export's procedure and lines are described here for Windows debuggers.
        .section .debug$S, "dr"
        .long 4                                 // the CodeView signature
        .cv_file 1 __FILE__
        .macro codeview_start ordinal, line
        .cv_func_id \ordinal
        .cv_loc \ordinal 1 \line 0
        .endm
        .macro codeview_end ordinal, name, symbol
L\name\()_end:
        .section .debug$S, "dr"
        .long 0xF1, 4f - 3f                     // a subsection of symbols, and its size
3:      .short 5f - 6f
6:      .short 0x1110                           // the procedure, of no type and no scope
        .long 0, 0, 0, L\name\()_end - \symbol, 0, 0, 0
        .secrel32 \symbol
        .secidx \symbol
        .byte 0
        .asciz "\name"
        .p2align 2
5:      .short 2, 6                             // the end of its scope
4:      .cv_linetable \ordinal, \symbol, L\name\()_end
        .text
        .endm
#else
        .macro codeview_start ordinal, line
        .endm
        .macro codeview_end ordinal, name, symbol
        .endm
#endif

// One export, made on its line of the source and aligned as the compilers align functions;
// without a fallback it answers FALSE, the null slot still in the result register. On x64 the
// export has a function table entry of its own, of no frame, so that an unwind from anywhere in
// it finds the caller's return address on top of the stack.
        .macro export ordinal, name, symbol, line, fallback
        .text
        .p2align 4, 0x90
        .globl \symbol
\symbol:
        codeview_start \ordinal, \line
#if defined(__x86_64__)
        .seh_proc \symbol
        .seh_endprologue
        movq g_pathDelegates + 8 * \ordinal(%rip), %rax
        testq %rax, %rax
        .ifb \fallback
        jz 1f
        jmp *%rax
1:      ret
        .else
        jz \fallback
        jmp *%rax
        .endif
        .seh_endproc
#else
        movl _g_pathDelegates + 4 * \ordinal, %eax
        testl %eax, %eax
        .ifb \fallback
        jz 1f
        jmp *%eax
1:      ret $4
        .else
        jz \fallback
        jmp *%eax
        .endif
#endif
        codeview_end \ordinal, \name, \symbol
        .endm

// Each export on the line that names it.
#define EXPORT(ordinal, name, fallback) export ordinal, name, SYMBOL(name), __LINE__, fallback
        EXPORT(1, PathFindExtensionA, SYMBOL(FallbackPathFindExtensionA))
        EXPORT(2, PathFindFileNameA, SYMBOL(FallbackPathFindFileNameA))
        EXPORT(3, PathIsUNCA, )
        EXPORT(4, PathRemoveExtensionA, SYMBOL(FallbackPathRemoveExtensionA))
        EXPORT(5, PathStripToRootA, SYMBOL(FallbackPathStripToRootA))

#if defined(__clang__)
        .section .debug$S, "dr"
        .cv_filechecksums
        .cv_stringtable
#endif
