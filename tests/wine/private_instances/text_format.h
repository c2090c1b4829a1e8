// How the probe writes bytes, text and errors, for people and for scripts alike.
#pragma once

#include <windows.h>

#include <string>

// Printable ASCII as it is but for the backslash, which is doubled, and every other byte as
// \xHH: the text C:\x95 shows as C:\\x95, the bytes 43 3A 95 as C:\x95.
std::string Shown(const std::string& bytes);

// Every byte as two upper-case hexadecimal digits.
std::string Hex(const std::string& bytes);

// `text`, in the process's ANSI code page, as a JSON string with its quotes: only printable
// ASCII stands as itself, everything else is a \u escape of the character it reads as, so the
// result is valid JSON (and ASCII) whatever the bytes. Bytes that are no character of the code
// page read as the code page's default character; the exact bytes go into a "hex" field.
std::string JsonString(const std::string& text);

// A Win32 error in words and with its number: "the file is not a valid Windows module (193)".
// An exception's code, which a load gives for an entry point that raised it, as ExceptionText.
std::string ErrorText(DWORD error);

// Why the load of the file at `path` failed with `error`: the file's own error where it cannot
// be opened at all (the loader says only that it found no module).
std::string LoadFailure(const std::string& path, DWORD error);

// "an exception 0xC0000005 (access violation)".
std::string ExceptionText(DWORD code);
