// How the probe writes bytes, numbers and errors, for people and for scripts alike.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "probe.h"

// Makes room for `extra` bytes and a terminator. It takes double the need and 256 more, so that
// many small additions cost few reallocations: an empty text asked for 5 bytes gets 2 * 6 + 256 =
// 268. Without memory the process ends, so no caller has a failure to handle.
static void Reserve(Text* text, size_t extra) {
    if (text->length + extra + 1 > text->capacity) {
        text->capacity = (2 * (text->length + extra + 1)) + 256;
        char* bytes = (char*)realloc(text->bytes, text->capacity);
        if (bytes == NULL) {
            ExitProcess(ERROR_OUTOFMEMORY);
        }
        text->bytes = bytes;
    }
}

// `bytes` must not point into `text` itself, as Reserve may move the buffer before the copy. It
// may be null when `length` is 0, as it is for a Text that nothing was added to; the terminator is
// written even then.
void TextAdd(Text* text, const char* bytes, size_t length) {
    Reserve(text, length);
    if (length != 0) {
        memcpy(text->bytes + text->length, bytes, length);
    }
    text->length += length;
    text->bytes[text->length] = '\0';
}

void TextPut(Text* text, const char* string) {
    TextAdd(text, string, strlen(string));
}

void TextFormat(Text* text, const char* format, ...) {
    // msvcrt's _vsnprintf gives -1 for a piece that does not fit, so the room grows until it does.
    for (size_t room = 256;; room *= 2) {
        Reserve(text, room);
        va_list arguments;  // NOLINT(cppcoreguidelines-init-variables): va_start sets it
        // The arguments are started anew in each round, because a va_list that _vsnprintf has read
        // cannot be read again.
        va_start(arguments, format);
        const int length = _vsnprintf(text->bytes + text->length, room - 1, format, arguments);
        va_end(arguments);
        // A length of exactly room - 1 fills the space without a terminator, so it counts as not
        // fitting. With room 256, a piece of up to 254 bytes is taken in the first round and one
        // of 255 in the second.
        if (length >= 0 && (size_t)length < room - 1) {
            text->length += (size_t)length;
            text->bytes[text->length] = '\0';
            return;
        }
    }
}

void TextShown(Text* text, const char* bytes, size_t length) {
    for (size_t index = 0; index < length; ++index) {
        const unsigned char value = (unsigned char)bytes[index];
        TextFormat(text,
                   value == '\\' || value == '"'   ? "\\%c"
                   : value >= 0x20 && value < 0x7F ? "%c"
                                                   : "\\x%02X",
                   value);
    }
}

// The bytes as UTF-8 when they hold a character beyond ASCII and every character is one of the
// code page's and printable; otherwise nothing, as the escaped bytes then say all there is.
static void AddReading(Text* text, const char* bytes, size_t length) {
    BOOL beyondAscii = FALSE;
    for (size_t index = 0; index < length; ++index) {
        beyondAscii |= (unsigned char)bytes[index] >= 0x80;
    }
    WCHAR wide[MAX_PATH * 2];
    // MB_ERR_INVALID_CHARS makes the call give 0 for a byte sequence that the code page does not
    // have, and 0 units lead to no reading below. The length test keeps the input to 519 bytes,
    // within the 520 units of `wide`.
    const int units = beyondAscii && length < MAX_PATH * 2
                          ? MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes, (int)length,
                                                wide, MAX_PATH * 2)
                          : 0;
    for (int index = 0; index < units; ++index) {
        // These are the control characters, C0, DEL and C1, which could upset a terminal; one of
        // them drops the whole reading.
        if (wide[index] < 0x20 || (wide[index] >= 0x7F && wide[index] < 0xA0)) {
            return;
        }
    }
    // A UTF-16 unit takes at most three bytes in UTF-8, so 519 units need at most 1557 of these
    // 2080.
    char utf8[MAX_PATH * 8];
    const int utf8Length =
        units > 0 ? WideCharToMultiByte(CP_UTF8, 0, wide, units, utf8, sizeof utf8, NULL, NULL)
                  : 0;
    if (utf8Length > 0) {
        TextPut(text, " (");
        TextAdd(text, utf8, (size_t)utf8Length);
        TextPut(text, ")");
    }
}

// The escaped bytes stand in quotes and are exact for whatever the path holds; the reading, if
// AddReading finds one, follows in parentheses as a help to the eye.
void TextPath(Text* text, const char* bytes, size_t length) {
    TextPut(text, "\"");
    TextShown(text, bytes, length);
    TextPut(text, "\"");
    AddReading(text, bytes, length);
}

void TextHex(Text* text, const char* bytes, size_t length) {
    for (size_t index = 0; index < length; ++index) {
        // Without the cast, a byte of 0x80 or more would be passed as a negative int where char is
        // signed, and 0x80 would print as FFFFFF80.
        TextFormat(text, "%02X", (unsigned char)bytes[index]);
    }
}

void TextAddress(Text* text, ULONG_PTR address) {
    // msvcrt before Vista knows no %ll, only %I64.
#if defined(_WIN64)
    TextFormat(text, "0x%016I64X", (unsigned long long)address);
#else
    TextFormat(text, "0x%08lX", (unsigned long)address);
#endif
}

// Takes digits of either case and needs (length + 1) / 2 bytes of room. Bytes before a bad digit
// are already written when it returns false, so the output counts only after true.
BOOL ParseHex(const char* hex, size_t length, char* bytes) {
    static const char kDigits[] = "0123456789abcdef";
    for (size_t index = 0; index < length; ++index) {
        // Setting bit 0x20 turns A to F into small letters and leaves 0 to 9 as they are. The test
        // against '0' comes first because the same bit would turn control bytes 0x10 to 0x19 into
        // digits.
        const char* digit = hex[index] >= '0' ? strchr(kDigits, hex[index] | 0x20) : NULL;
        if (digit == NULL) {
            return FALSE;
        }
        // The first digit of a pair overwrites the byte and the second is joined to it: "3F" gives
        // 0x30, then 0x30 | 15 = 0x3F.
        bytes[index / 2] =
            (char)(index % 2 == 0 ? (digit - kDigits) << 4 : bytes[index / 2] | (digit - kDigits));
    }
    return length % 2 == 0;
}

void TextJson(Text* text, const char* bytes, size_t length) {
    // The code page gives at most one unit for a byte here, so `length` units are enough; the one
    // more keeps the request above zero bytes for empty input.
    WCHAR* wide = (WCHAR*)malloc((length + 1) * sizeof(WCHAR));
    const int units = wide == NULL || length == 0 || length > 0x7FFFFFF
                          ? 0
                          : MultiByteToWideChar(CP_ACP, 0, bytes, (int)length, wide, (int)length);
    TextPut(text, "\"");
    for (int index = 0; index < units; ++index) {
        const unsigned unit = wide[index];
        TextFormat(text,
                   unit == '"' || unit == '\\'   ? "\\%c"
                   : unit >= 0x20 && unit < 0x7F ? "%c"
                                                 : "\\u%04X",
                   unit);
    }
    TextPut(text, "\"");
    free(wide);
}

// The errors a load meets most and the exceptions, in the probe's own words; for any other error
// the system's message. Each entry is "<code> <words>", ended by a newline.
static const char kWords[] =
    "2 there is no such file\n3 there is no such folder\n5 access is denied\n"
    "11 the file is not a valid Windows module\n193 the file is not a valid Windows module\n"
    "216 the module is for another processor\n126 the module or one that it needs cannot be "
    "found\n127 a function it imports cannot be found\n1114 its entry point refused the "
    "attach\n998 the module touched memory it may not\n8 there is not enough memory\n"
    "14 there is not enough memory\n0xC0000005 access violation\n0x80000003 breakpoint\n"
    "0xC000001D illegal instruction\n0xC0000094 integer divide by zero\n0xC0000095 integer "
    "overflow\n0xC00000FD stack overflow\n0xC0000096 privileged instruction\n0xC0000006 in-page "
    "error\n0x80000002 datatype misalignment\n0x80000004 single step\n0x80000001 guard page\n"
    "0xC000008C array bounds exceeded\n0xC000008D float denormal operand\n0xC000008E float "
    "divide by zero\n0xC000008F float inexact result\n0xC0000090 float invalid operation\n"
    "0xC0000091 float overflow\n0xC0000092 float stack check\n0xC0000093 float underflow\n"
    "0xC0000025 noncontinuable exception\n0xC0000026 invalid disposition\n";

// The words of `code`: their length, 0 for none.
static size_t WordsOf(DWORD code, const char** words) {
    for (const char* entry = kWords; *entry != '\0'; entry = strchr(entry, '\n') + 1) {
        char* end = NULL;
        // Base 0 reads both the decimal codes and those with 0x. `end` stops at the space, so the
        // words start one past it: "5 access is denied" gives 16 bytes. They end at a newline, not
        // a terminator, so callers must use the length.
        if (strtoul(entry, &end, 0) == code) {
            *words = end + 1;
            return (size_t)(strchr(end, '\n') - *words);
        }
    }
    return 0;
}

void TextExceptionWords(Text* text, DWORD code) {
    const char* words = "";
    // Codes below 0x80000000 get no words here, as the table would give those of a system error: 5
    // would read as "access is denied".
    const size_t length = code >= 0x80000000U ? WordsOf(code, &words) : 0;
    TextFormat(text, "an exception 0x%08lX%s", (unsigned long)code, length != 0 ? " (" : "");
    TextAdd(text, words, length);
    TextPut(text, length != 0 ? ")" : "");
}

void TextErrorWords(Text* text, DWORD error) {
    char message[256] = "";
    const char* words = message;
    // A code counts as an exception when its top hexadecimal digit is 8 or C to F, so 0xC0000005
    // and 0x80000003 do and 193 does not.
    const BOOL exception =
        (error & 0xC0000000U) == 0xC0000000U || (error & 0xF0000000U) == 0x80000000U;
    size_t length = exception ? 0 : WordsOf(error, &words);
    if (length == 0 && !exception) {
        length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
                                error, 0, message, sizeof message, NULL);
        length = length < sizeof message ? length : 0;
        // System messages end in a full stop and a line break; cutting them lets the code follow
        // on the same line, as in "words (5)".
        while (length > 0 && strchr("\r\n. ", message[length - 1]) != NULL) {
            --length;
        }
        // A message whose inserts stand unexpanded says nothing of this error.
        length = memchr(message, '%', length) == NULL ? length : 0;
    }
    if (exception) {
        TextPut(text, "its entry point raised ");
        TextExceptionWords(text, error);
    } else if (length == 0) {
        TextFormat(text, "error %lu, for which the system has no message", (unsigned long)error);
    } else {
        TextShown(text, words, length);
        TextFormat(text, " (%lu)", (unsigned long)error);
    }
}

void TextWrite(const Text* text, DWORD standardHandle) {
    HANDLE handle = GetStdHandle(standardHandle);
    DWORD written = 0;
    DWORD mode = 0;
    // The text is ASCII but for the UTF-8 readings of paths, which a console takes as UTF-16
    // whatever its code page; a file or a pipe gets the UTF-8 itself.
    WCHAR* wide = text->length != 0 && text->length < 0x7FFFFFF && GetConsoleMode(handle, &mode)
                      ? (WCHAR*)malloc(text->length * sizeof(WCHAR))
                      : NULL;
    const int units = wide != NULL ? MultiByteToWideChar(CP_UTF8, 0, text->bytes, (int)text->length,
                                                         wide, (int)text->length)
                                   : 0;
    if (units > 0) {
        WriteConsoleW(handle, wide, (DWORD)units, &written, NULL);
    } else if (text->length != 0) {
        WriteFile(handle, text->bytes, (DWORD)text->length, &written, NULL);
    }
    free(wide);
}

void PrintModuleError(const char* module, const char* words, BOOL json, BOOL selfTest) {
    Text out = {0};
    if (json) {
        TextPut(&out, "{\"module\": ");
        TextJson(&out, module, strlen(module));
        TextPut(&out, ", \"error\": ");
        TextJson(&out, words, strlen(words));
        // "unusable", the self-test's name for "error" in 1.1.0 and before, stays until 2.0.0.
        if (selfTest) {
            TextPut(&out, ", \"unusable\": ");
            TextJson(&out, words, strlen(words));
            TextPut(&out, ", \"passed\": false");
        }
        TextPut(&out, "}\n");
        TextWrite(&out, STD_OUTPUT_HANDLE);
    }
    // The JSON is already written, so the buffer is emptied and used again for the line on the
    // standard error.
    out.length = 0;
    TextFormat(&out, "pathlyn-probe: %s\n", words);
    TextWrite(&out, STD_ERROR_HANDLE);
}
