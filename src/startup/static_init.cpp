#include "startup/static_init.h"

// The linker gathers the compilers' initialiser pointers between a leading -1 and a trailing
// null entry.
extern "C" void (*__CTOR_LIST__[])();

void RunStaticConstructors() {
    int count = 0;
    while (__CTOR_LIST__[count + 1] != nullptr) {
        ++count;
    }
    // The entries are collected in reverse order of definition, so they run last first.
    for (int index = count; index >= 1; --index) {
        __CTOR_LIST__[index]();
    }
}
