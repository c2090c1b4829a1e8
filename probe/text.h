// A growing byte buffer, and how the probe writes bytes, numbers and errors into it, for people
// (\\ and \xHH) and for scripts (hexadecimal bytes, JSON) alike.
#pragma once

#include <windows.h>

#include <stddef.h>

typedef struct Text {
    char* bytes;  // terminated once anything was added
    size_t length;
    size_t capacity;
} Text;

void TextAdd(Text* text, const char* bytes, size_t length);
void TextPut(Text* text, const char* string);
void TextFormat(Text* text, const char* format, ...);

// Printable ASCII as it is but for the backslash, which is doubled; every other byte as \xHH.
void TextShown(Text* text, const char* bytes, size_t length);
void TextHex(Text* text, const char* bytes, size_t length);  // two upper-case digits a byte
// The bytes, read in the process's ANSI code page, as a JSON string with its quotes, in ASCII.
void TextJson(Text* text, const char* bytes, size_t length);
// The bytes of `length` hexadecimal digits into `bytes`; false if they are not.
BOOL ParseHex(const char* hex, size_t length, char* bytes);

// "the file is not a valid Windows module (193)", "error 317, for which the system has no
// message"; an exception's code, which a load gives for an entry point that raised it, as below.
void TextErrorWords(Text* text, DWORD error);
void TextExceptionWords(Text* text, DWORD code);  // "an exception 0xC0000005 (access violation)"

void TextWrite(const Text* text, DWORD standardHandle);  // STD_OUTPUT_HANDLE or STD_ERROR_HANDLE

// The one line on the standard error that says why the module failed or cannot be used; with
// `json`, first the object {"module": ..., `key`: words} on the standard output, where `key`
// "unusable" adds "passed": false.
void PrintModuleError(const char* module, const char* key, const char* words, BOOL json);
