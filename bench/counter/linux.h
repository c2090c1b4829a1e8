// The few Linux system calls and string helpers of the instruction counter, a freestanding
// static 32-bit program: this needs no 32-bit C library, which a 64-bit machine rarely has.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

enum { kStandardOutput = 1, kStandardError = 2 };

// A negative result is an error number, negated, as the kernel gives it.
int LinuxOpenForReading(const char* path);
int LinuxRead(int file, void* buffer, uint32_t size);
void LinuxClose(int file);
void LinuxWrite(int file, const char* text, uint32_t size);
// Anonymous, readable, writable and executable memory, at `hint` if that is free. Null when none
// can be had.
void* LinuxMapMemory(uint32_t hint, uint32_t size);
__attribute__((noreturn)) void LinuxExit(int status);
// Ends the program with a message on standard error, should the module's code fault.
void LinuxExitOnFault(void);

uint32_t TextLength(const char* text);
bool TextEquals(const char* left, const char* right);
bool TextEqualsIgnoringCase(const char* left, const char* right);
void WriteText(int file, const char* text);
void WriteNumber(int file, uint32_t value);
// A name from the module, with every byte outside printable ASCII as \xNN.
void WritePrintable(int file, const char* text);
// False unless the whole of `text` is a decimal number below 2^31.
bool ParseNumber(const char* text, uint32_t* value);
