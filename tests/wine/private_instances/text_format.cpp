#include "text_format.h"

#include <cstdio>
#include <vector>

std::string Shown(const std::string& bytes) {
    std::string shown;
    for (const char character : bytes) {
        const auto value = static_cast<unsigned char>(character);
        if (value == '\\') {
            shown += "\\\\";
        } else if (value >= 0x20 && value < 0x7F) {
            shown += character;
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", value);
            shown += escape;
        }
    }
    return shown;
}

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (const char character : bytes) {
        const auto value = static_cast<unsigned char>(character);
        hex += kDigits[value >> 4U];
        hex += kDigits[value & 15U];
    }
    return hex;
}

std::string JsonString(const std::string& text) {
    std::vector<wchar_t> wide(text.size() + 1);
    const int length =
        text.empty() ? 0
                     : MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                           wide.data(), static_cast<int>(wide.size()));
    std::string json = "\"";
    for (int index = 0; index < length; ++index) {
        const auto unit = static_cast<unsigned>(wide[static_cast<size_t>(index)]);
        if (unit == '"' || unit == '\\') {
            json += '\\';
            json += static_cast<char>(unit);
        } else if (unit >= 0x20 && unit < 0x7F) {
            json += static_cast<char>(unit);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", unit);
            json += escape;
        }
    }
    return json + "\"";
}

namespace {

struct ErrorWords {
    DWORD error;
    const char* words;
};

// The errors a load, a file read or a child process meets most, in the probe's own words; the
// system's message stands for any other.
const ErrorWords kErrorWords[] = {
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
};

const ErrorWords kExceptionWords[] = {
    {EXCEPTION_ACCESS_VIOLATION, "access violation"},
    {EXCEPTION_ILLEGAL_INSTRUCTION, "illegal instruction"},
    {EXCEPTION_PRIV_INSTRUCTION, "privileged instruction"},
    {EXCEPTION_STACK_OVERFLOW, "stack overflow"},
    {EXCEPTION_INT_DIVIDE_BY_ZERO, "division by zero"},
    {EXCEPTION_BREAKPOINT, "breakpoint"},
    {EXCEPTION_IN_PAGE_ERROR, "in-page error"},
};

}  // namespace

std::string ExceptionText(DWORD code) {
    char text[32];
    std::snprintf(text, sizeof text, "an exception 0x%08lX", static_cast<unsigned long>(code));
    for (const ErrorWords& entry : kExceptionWords) {
        if (entry.error == code) {
            return text + std::string(" (") + entry.words + ")";
        }
    }
    return text;
}

std::string ErrorText(DWORD error) {
    if ((error & 0xC0000000U) == 0xC0000000U) {
        return "its entry point raised " + ExceptionText(error);
    }
    std::string words;
    for (const ErrorWords& entry : kErrorWords) {
        if (entry.error == error) {
            words = entry.words;
        }
    }
    if (words.empty()) {
        char message[256] = {};
        const DWORD length =
            FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           error, 0, message, sizeof message, nullptr);
        words.assign(message, length);
        while (!words.empty() && (words.back() == '\n' || words.back() == '\r' ||
                                  words.back() == '.' || words.back() == ' ')) {
            words.pop_back();
        }
        if (words.empty()) {
            words = "error";
        }
    }
    return words + " (" + std::to_string(error) + ")";
}

std::string LoadFailure(const std::string& path, DWORD error) {
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        error = GetLastError();
    }
    return ErrorText(error);
}
