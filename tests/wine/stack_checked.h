// Calls of the exports that check the stack pointer: a stdcall function pops its argument, so
// after the call the stack pointer is where it was before the argument was pushed. A callee that
// returns with a plain `ret`, or pops too much, fails the test that made the call, where a
// compiler's own call would restore the stack pointer from the frame and hide it.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <type_traits>

// Calls `function(argument)` and stores in `moved` by how many bytes the call left the stack
// pointer moved; gives the function's eax.
[[gnu::naked]] inline DWORD __cdecl CallStdcallMeasuringStack(const void* /*function*/,
                                                              const void* /*argument*/,
                                                              LONG* /*moved*/) {
    asm("pushl %ebp\n\t"
        "movl %esp, %ebp\n\t"
        "pushl 12(%ebp)\n\t"
        "call *8(%ebp)\n\t"
        "movl %esp, %ecx\n\t"
        "subl %ebp, %ecx\n\t"
        "movl 16(%ebp), %edx\n\t"
        "movl %ecx, (%edx)\n\t"
        "movl %ebp, %esp\n\t"
        "popl %ebp\n\t"
        "ret");
}

template <typename Type>
struct AsGiven {
    using type = Type;
};

// `function(argument)` through the check; a moved stack pointer is a failure of the running test.
// The argument converts to the parameter's type, as in a direct call.
template <typename Result, typename Parameter>
Result StackChecked(Result(WINAPI* function)(Parameter), typename AsGiven<Parameter>::type argument) {
    LONG moved = 0;
    const DWORD eax = CallStdcallMeasuringStack(reinterpret_cast<const void*>(function),
                                                static_cast<const void*>(argument), &moved);
    if (moved != 0) {
        ADD_FAILURE() << "the call left the stack pointer moved by " << moved << " bytes";
    }
    if constexpr (std::is_pointer_v<Result>) {
        return reinterpret_cast<Result>(eax);
    } else if constexpr (!std::is_void_v<Result>) {
        return static_cast<Result>(eax);
    }
}
