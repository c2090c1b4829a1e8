#include "text.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void Reserve(Text* text, size_t extra) {
    size_t capacity = text->capacity < 256 ? 256 : text->capacity;
    while (capacity < text->length + extra + 1) {
        capacity *= 2;
    }
    if (capacity != text->capacity) {
        text->bytes = (char*)realloc(text->bytes, capacity);
        text->capacity = capacity;
        if (text->bytes == NULL) {
            ExitProcess(ERROR_OUTOFMEMORY);
        }
    }
}

void TextAdd(Text* text, const char* bytes, size_t length) {
    Reserve(text, length);
    memcpy(text->bytes + text->length, bytes, length);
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
        va_list arguments;
        va_start(arguments, format);
        const int length = _vsnprintf(text->bytes + text->length, room - 1, format, arguments);
        va_end(arguments);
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
        if (value == '\\') {
            TextPut(text, "\\\\");
        } else if (value >= 0x20 && value < 0x7F) {
            TextAdd(text, bytes + index, 1);
        } else {
            TextFormat(text, "\\x%02X", value);
        }
    }
}

void TextHex(Text* text, const char* bytes, size_t length) {
    for (size_t index = 0; index < length; ++index) {
        TextFormat(text, "%02X", (unsigned char)bytes[index]);
    }
}

static int Nibble(char digit) {
    if (digit >= '0' && digit <= '9') {
        return digit - '0';
    }
    const int letter = digit | 0x20;  // either case
    return letter >= 'a' && letter <= 'f' ? letter - 'a' + 10 : -1;
}

BOOL ParseHex(const char* hex, size_t length, char* bytes) {
    for (size_t index = 0; index + 1 < length; index += 2) {
        const int high = Nibble(hex[index]);
        const int low = Nibble(hex[index + 1]);
        if (high < 0 || low < 0) {
            return FALSE;
        }
        bytes[index / 2] = (char)(high * 16 + low);
    }
    return length % 2 == 0;
}

void TextJson(Text* text, const char* bytes, size_t length) {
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

typedef struct Words {
    DWORD code;
    const char* words;
} Words;

// The errors a load meets most, in the probe's own words; the system's message for any other.
static const Words kErrorWords[] = {
    {ERROR_FILE_NOT_FOUND, "there is no such file"},
    {ERROR_PATH_NOT_FOUND, "there is no such folder"},
    {ERROR_ACCESS_DENIED, "access is denied"},
    {ERROR_BAD_FORMAT, "the file is not a valid Windows module"},
    {ERROR_BAD_EXE_FORMAT, "the file is not a valid Windows module"},
    {ERROR_EXE_MACHINE_TYPE_MISMATCH, "the module is for another processor"},
    {ERROR_MOD_NOT_FOUND, "the module or one that it needs cannot be found"},
    {ERROR_PROC_NOT_FOUND, "a function it imports cannot be found"},
    {ERROR_DLL_INIT_FAILED, "its entry point refused the attach"},
    {ERROR_NOACCESS, "the module touched memory it may not"},
    {ERROR_NOT_ENOUGH_MEMORY, "there is not enough memory"},
    {ERROR_OUTOFMEMORY, "there is not enough memory"},
    {0, NULL}};

static const Words kExceptionWords[] = {
    {EXCEPTION_ACCESS_VIOLATION, "access violation"},
    {EXCEPTION_BREAKPOINT, "breakpoint"},
    {EXCEPTION_ILLEGAL_INSTRUCTION, "illegal instruction"},
    {EXCEPTION_INT_DIVIDE_BY_ZERO, "integer divide by zero"},
    {EXCEPTION_INT_OVERFLOW, "integer overflow"},
    {EXCEPTION_STACK_OVERFLOW, "stack overflow"},
    {EXCEPTION_PRIV_INSTRUCTION, "privileged instruction"},
    {EXCEPTION_IN_PAGE_ERROR, "in-page error"},
    {EXCEPTION_DATATYPE_MISALIGNMENT, "datatype misalignment"},
    {EXCEPTION_SINGLE_STEP, "single step"},
    {EXCEPTION_GUARD_PAGE, "guard page"},
    {EXCEPTION_ARRAY_BOUNDS_EXCEEDED, "array bounds exceeded"},
    {EXCEPTION_FLT_DENORMAL_OPERAND, "float denormal operand"},
    {EXCEPTION_FLT_DIVIDE_BY_ZERO, "float divide by zero"},
    {EXCEPTION_FLT_INEXACT_RESULT, "float inexact result"},
    {EXCEPTION_FLT_INVALID_OPERATION, "float invalid operation"},
    {EXCEPTION_FLT_OVERFLOW, "float overflow"},
    {EXCEPTION_FLT_STACK_CHECK, "float stack check"},
    {EXCEPTION_FLT_UNDERFLOW, "float underflow"},
    {EXCEPTION_NONCONTINUABLE_EXCEPTION, "noncontinuable exception"},
    {EXCEPTION_INVALID_DISPOSITION, "invalid disposition"},
    {0, NULL}};

static const char* WordsOf(const Words* table, DWORD code) {
    while (table->words != NULL && table->code != code) {
        ++table;
    }
    return table->words;
}

void TextExceptionWords(Text* text, DWORD code) {
    const char* words = WordsOf(kExceptionWords, code);
    TextFormat(text, "an exception 0x%08lX%s%s%s", (unsigned long)code, words != NULL ? " (" : "",
               words != NULL ? words : "", words != NULL ? ")" : "");
}

void TextErrorWords(Text* text, DWORD error) {
    if ((error & 0xC0000000U) == 0xC0000000U || (error & 0xF0000000U) == 0x80000000U) {
        TextPut(text, "its entry point raised ");
        TextExceptionWords(text, error);
        return;
    }
    const char* words = WordsOf(kErrorWords, error);
    char message[256] = "";
    if (words == NULL) {
        DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      NULL, error, 0, message, sizeof message, NULL);
        length = length < sizeof message ? length : 0;
        while (length > 0 && strchr("\r\n. ", message[length - 1]) != NULL) {
            message[--length] = '\0';
        }
        // A message whose inserts stand unexpanded says nothing of this error.
        words = length != 0 && strchr(message, '%') == NULL ? message : NULL;
    }
    if (words == NULL) {
        TextFormat(text, "error %lu, for which the system has no message", (unsigned long)error);
        return;
    }
    TextShown(text, words, strlen(words));
    TextFormat(text, " (%lu)", (unsigned long)error);
}

void TextWrite(const Text* text, DWORD standardHandle) {
    DWORD written = 0;
    if (text->length != 0) {
        WriteFile(GetStdHandle(standardHandle), text->bytes, (DWORD)text->length, &written, NULL);
    }
}

void PrintModuleError(const char* module, const char* key, const char* words, BOOL json) {
    Text out = {0};
    if (json) {
        TextPut(&out, "{\"module\": ");
        TextJson(&out, module, strlen(module));
        TextFormat(&out, ", \"%s\": ", key);
        TextJson(&out, words, strlen(words));
        TextPut(&out, strcmp(key, "unusable") == 0 ? ", \"passed\": false}\n" : "}\n");
        TextWrite(&out, STD_OUTPUT_HANDLE);
    }
    out.length = 0;
    TextFormat(&out, "pathlyn-probe: %s\n", words);
    TextWrite(&out, STD_ERROR_HANDLE);
}
