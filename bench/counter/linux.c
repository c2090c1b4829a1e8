/*
 * Talks to the 32-bit x86 Linux kernel directly through int 0x80 and builds a little text output,
 * comparison and number parsing on top. The Linux functions pass through SystemCall, or through
 * SystemCall6 when more than three arguments are needed, and the Write helpers end in LinuxWrite.
 * Nothing is buffered, so output is with the kernel before LinuxExit, and the fault handler can
 * use the same helpers. Pointers travel as int, which holds only where both have 32 bits.
 */
#include "linux.h"

enum {
    kSysExit = 1,
    kSysRead = 3,
    kSysWrite = 4,
    kSysOpen = 5,
    kSysClose = 6,
    kSysRtSigaction = 174,
    kSysSigaltstack = 186,
    kSysMmap2 = 192,
    kSysExitGroup = 252,
};

// The number goes in through eax and the result comes back in it. The memory clobber is needed
// because the kernel reads and writes through pointers the compiler sees as plain integers;
// volatile keeps calls whose result is dropped, as in LinuxClose.
static int SystemCall(int number, int first, int second, int third) {
    int result;
    __asm__ volatile("int $0x80"
                     : "=a"(result)
                     : "a"(number), "b"(first), "c"(second), "d"(third)
                     : "memory");
    return result;
}

static int SystemCall6(int number, const int arguments[6]) {
    // ebp is the sixth argument and may be the frame pointer, so it is set and restored here.
    int result;
    const int* rest = arguments;  // in edi, which then holds the fifth argument
    // The order matters: ebp takes arguments[5] at byte 20 while edi still points to the array,
    // and only then is edi overwritten with arguments[4] at byte 16. The "+D" operand tells the
    // compiler that edi has changed.
    __asm__ volatile(
        "push %%ebp\n\t"
        "mov 20(%%edi), %%ebp\n\t"
        "mov 16(%%edi), %%edi\n\t"
        "int $0x80\n\t"
        "pop %%ebp"
        : "=a"(result), "+D"(rest)
        : "a"(number), "b"(arguments[0]), "c"(arguments[1]), "d"(arguments[2]),
          "S"(arguments[3])
        : "memory");
    return result;
}

int LinuxOpenForReading(const char* path) {
    return SystemCall(kSysOpen, (int)path, 0, 0);
}

int LinuxRead(int file, void* buffer, uint32_t size) {
    return SystemCall(kSysRead, file, (int)buffer, (int)size);
}

void LinuxClose(int file) {
    SystemCall(kSysClose, file, 0, 0);
}

// The kernel may take fewer bytes than offered, so the rest is offered again: 4 of 10 taken leaves
// 6 from text + 4. An error drops the rest silently.
void LinuxWrite(int file, const char* text, uint32_t size) {
    while (size > 0) {
        const int written = SystemCall(kSysWrite, file, (int)text, (int)size);
        if (written <= 0) {
            return;
        }
        text += written;
        size -= (uint32_t)written;
    }
}

void* LinuxMapMemory(uint32_t hint, uint32_t size) {
    enum { kReadWriteExecute = 7, kPrivateAnonymous = 0x22 };
    const int arguments[6] = {(int)hint, (int)size, kReadWriteExecute, kPrivateAnonymous, -1, 0};
    // Addresses from 0x80000000 up are negative as int, so a test for less than zero would refuse
    // good mappings. Error -12 reads as 0xFFFFFFF4 unsigned and is caught below.
    const int result = SystemCall6(kSysMmap2, arguments);
    // The kernel's errors are the last page of the address space.
    if ((uint32_t)result >= 0xFFFFF000U) {
        return NULL;
    }
    return (void*)result;
}

void LinuxExit(int status) {
    SystemCall(kSysExitGroup, status, 0, 0);
    for (;;) {
        SystemCall(kSysExit, status, 0, 0);
    }
}

static void ExitOnFault(int signal) {
    WriteText(kStandardError, "count-calls: the module's code ended in signal ");
    WriteNumber(kStandardError, (uint32_t)signal);
    WriteText(kStandardError, "\n");
    LinuxExit(4);
}

void LinuxExitOnFault(void) {
    // The handler runs on a stack of its own, since a faulting module may have lost its own.
    static uint8_t s_faultStack[16384] __attribute__((aligned(16)));
    // Stack address, flags and size, in the kernel's order. The kernel copies this array, so it
    // may be local, while the stack itself must outlive the call and is static.
    const uint32_t stack[3] = {(uint32_t)s_faultStack, 0, sizeof s_faultStack};  // no flags
    SystemCall(kSysSigaltstack, (int)stack, 0, 0);
    // The kernel's own layout of the action: handler, flags, restorer, and a mask of 64 signals.
    // The handler never returns, so no restorer is needed.
    enum { kOnStack = 0x08000000 };
    const uint32_t action[5] = {(uint32_t)ExitOnFault, kOnStack, 0, 0, 0};
    static const int kFaults[] = {4, 5, 7, 8, 11};  // SIGILL, SIGTRAP, SIGBUS, SIGFPE, SIGSEGV
    for (unsigned index = 0; index < sizeof kFaults / sizeof kFaults[0]; ++index) {
        // The 8 is the size in bytes of the signal mask, the last two words of the action.
        const int arguments[6] = {kFaults[index], (int)action, 0, 8, 0, 0};
        SystemCall6(kSysRtSigaction, arguments);
    }
}

uint32_t TextLength(const char* text) {
    uint32_t length = 0;
    while (text[length] != '\0') {
        ++length;
    }
    return length;
}

bool TextEquals(const char* left, const char* right) {
    while (*left != '\0' && *left == *right) {
        ++left;
        ++right;
    }
    // Also settles unequal lengths: for "ab" and "abc" the loop stops at the left end, and '\0'
    // differs from 'c'.
    return *left == *right;
}

static char LowerCase(char character) {
    return character >= 'A' && character <= 'Z' ? (char)(character - 'A' + 'a') : character;
}

bool TextEqualsIgnoringCase(const char* left, const char* right) {
    while (*left != '\0' && LowerCase(*left) == LowerCase(*right)) {
        ++left;
        ++right;
    }
    return LowerCase(*left) == LowerCase(*right);
}

void WriteText(int file, const char* text) {
    LinuxWrite(file, text, TextLength(text));
}

// Digits fill the buffer from its end: 305 puts '5', '0', '3' at indexes 9, 8, 7 and writes three
// bytes from index 7. Ten places hold the largest value, 4294967295, and the do loop makes zero
// print as "0".
void WriteNumber(int file, uint32_t value) {
    char digits[10];
    unsigned count = 0;
    do {
        digits[sizeof digits - 1 - count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    LinuxWrite(file, digits + sizeof digits - count, count);
}

void WritePrintable(int file, const char* text) {
    static const char kHex[] = "0123456789abcdef";
    for (; *text != '\0'; ++text) {
        const unsigned char byte = (unsigned char)*text;
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            LinuxWrite(file, text, 1);
        } else {
            const char escape[4] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
            LinuxWrite(file, escape, 4);
        }
    }
}

bool ParseNumber(const char* text, uint32_t* value) {
    uint32_t number = 0;
    if (*text == '\0') {
        return false;
    }
    for (; *text != '\0'; ++text) {
        // The bound is tested before multiplying, so the number cannot overflow: 214748363 may
        // take one more digit and reaches at most 2147483639. On failure the caller's value is
        // left as it was.
        if (*text < '0' || *text > '9' || number > (0x7FFFFFFFU - 9) / 10) {
            return false;
        }
        number = number * 10 + (uint32_t)(*text - '0');
    }
    *value = number;
    return true;
}

// Compilers may call these on their own, also in freestanding code.
void* memset(void* destination, int value, size_t size) {
    // Volatile keeps the compiler from recognizing the loop as a memset and replacing it with a
    // call to this very function. memcpy below does the same.
    volatile unsigned char* bytes = destination;
    for (size_t index = 0; index < size; ++index) {
        bytes[index] = (unsigned char)value;
    }
    return destination;
}

void* memcpy(void* destination, const void* source, size_t size) {
    volatile unsigned char* target = destination;
    const unsigned char* origin = source;
    for (size_t index = 0; index < size; ++index) {
        target[index] = origin[index];
    }
    return destination;
}
