// The five exports: the system library's function where it was found, the fallback otherwise.
//
// A forwarded call costs the load of its slot, a test that falls through and one indirect jump
// into the system function: no frame, no store, no copy of the path, the same instructions
// whichever compiler builds the module; the module-file test reads them back. The fallbacks
// share the exports' calling convention, so a null slot jumps to the fallback with the caller's
// frame as it stands. The slot of the export of ordinal n is the word at 4 * n in
// g_pathDelegates (held so in path_delegates.h); a fallback is named by its C name, decorated.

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
        .macro codeview_end ordinal, name
L\name\()_end:
        .section .debug$S, "dr"
        .long 0xF1, 4f - 3f                     // a subsection of symbols, and its size
3:      .short 5f - 6f
6:      .short 0x1110                           // the procedure, of no type and no scope
        .long 0, 0, 0, L\name\()_end - _\name\()@4, 0, 0, 0
        .secrel32 _\name\()@4
        .secidx _\name\()@4
        .byte 0
        .asciz "\name"
        .p2align 2
5:      .short 2, 6                             // the end of its scope
4:      .cv_linetable \ordinal, _\name\()@4, L\name\()_end
        .text
        .endm
#else
        .macro codeview_start ordinal, line
        .endm
        .macro codeview_end ordinal, name
        .endm
#endif

// One export, made on its line of the source and aligned as the compilers align functions;
// without a fallback it answers FALSE, the null slot still in eax.
        .macro export ordinal, name, line, fallback
        .text
        .p2align 4, 0x90
        .globl _\name\()@4
_\name\()@4:
        codeview_start \ordinal, \line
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
        codeview_end \ordinal, \name
        .endm

        export 1, PathFindExtensionA, __LINE__, _FallbackPathFindExtensionA@4
        export 2, PathFindFileNameA, __LINE__, _FallbackPathFindFileNameA@4
        export 3, PathIsUNCA, __LINE__
        export 4, PathRemoveExtensionA, __LINE__, _FallbackPathRemoveExtensionA@4
        export 5, PathStripToRootA, __LINE__, _FallbackPathStripToRootA@4

#if defined(__clang__)
        .section .debug$S, "dr"
        .cv_filechecksums
        .cv_stringtable
#endif
