// memset and memcpy, which compilers may call on their own, also in freestanding code (clang
// clears and copies larger records with them). The module has no C runtime to provide them.
#include <stddef.h>

// The stores go through volatile pointers so that no compiler turns the loop back into a call
// of the function it defines.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the C library's own signature
extern "C" void* memset(void* destination, int value, size_t size) {
    volatile unsigned char* bytes = static_cast<unsigned char*>(destination);
    for (size_t index = 0; index < size; ++index) {
        bytes[index] = static_cast<unsigned char>(value);
    }
    return destination;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the C library's own signature
extern "C" void* memcpy(void* destination, const void* source, size_t size) {
    volatile unsigned char* target = static_cast<unsigned char*>(destination);
    const auto* origin = static_cast<const unsigned char*>(source);
    for (size_t index = 0; index < size; ++index) {
        target[index] = origin[index];
    }
    return destination;
}
