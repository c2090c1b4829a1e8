// The report: a child loads the module and sends its binding and its raw answers for each path;
// the probe checks every record's form and writes them as text or JSON, so its output is whole
// and valid whatever the module did.
#include <stdlib.h>
#include <string.h>

#include "probe.h"

int SendReport(const LoadedModule* loaded, char** paths, int count) {
    Text records = {0};
    for (int which = 0; which < kFunctionCount; ++which) {
        Trying("report", kPlainNames[which], "the binding");
        Binding binding = {0};
        ReadBinding(loaded, which, &binding);
        TextFormat(&records, "binding\t%s\t", binding.to);
        TextHex(&records, binding.where.bytes, binding.where.length);
        TextFormat(&records, "\t%d\n", binding.byAnswers ? 1 : 0);
    }
    for (int index = 0; index < count; ++index) {
        char path[MAX_PATH] = "";
        const size_t length = strcmp(paths[index], "-") == 0 ? 0 : strlen(paths[index]);
        if (length / 2 >= MAX_PATH || !ParseHex(paths[index], length, path)) {
            return ERROR_INVALID_PARAMETER;
        }
        Send(&records);
        TextFormat(&records, "path\t%s", length == 0 ? "" : paths[index]);
        for (int which = 0; which < kFunctionCount; ++which) {
            char buffer[MAX_PATH];
            memcpy(buffer, path, sizeof buffer);
            Trying("report", kPlainNames[which], length == 0 ? "empty" : paths[index]);
            const Outcome outcome = CallPathFunction(loaded->exports[which], which, buffer);
            TextPut(&records, "\t");
            TextOutcome(&records, which, outcome);
            buffer[MAX_PATH - 1] = '\0';
            TextPut(&records, Edits(which) ? "\t" : "");
            TextHex(&records, buffer, Edits(which) ? strlen(buffer) : 0);
        }
        TextPut(&records, "\n");
    }
    // The unload is the module's last chance to fail.
    Send(&records);
    Trying("report", "detach", "-");
    FreeLibrary(loaded->module);
    TextFormat(&records, "end\treport\t%d\n", count);
    Send(&records);
    return kPassed;
}

// The most bytes a field of hexadecimal digits holds: a path, or a library's and a name.
enum { kLongestBytes = kLongestField / 2 };

// The bytes of a field of hexadecimal digits, which has its form, as a path or a JSON string.
static void AddBytes(Text* out, const char* hex, BOOL json) {
    char bytes[kLongestBytes];
    ParseHex(hex, strlen(hex), bytes);
    (json ? TextJson : TextPath)(out, bytes, strlen(hex) / 2);
}

// The bytes of a hexadecimal field as a path, or as JSON's "path" and "hex".
static void AddPath(Text* out, const char* hex, BOOL json) {
    TextPut(out, json ? "\"path\": " : "");
    AddBytes(out, hex, json);
    TextFormat(out, json ? ", \"hex\": \"%s\"" : "", hex);
}

// A number field, or 0 for "null". Read here at the pointer's width: strtoll would take the
// 32-bit runtime's 64-bit division and, from MinGW's library, ctype functions besides.
static LONG_PTR NumberOf(const char* field) {
    ULONG_PTR magnitude = 0;
    for (const char* digit = field + (*field == '-' || *field == '+');
         *digit >= '0' && *digit <= '9'; ++digit) {
        magnitude = magnitude * 10 + (ULONG_PTR)(*digit - '0');
    }
    return (LONG_PTR)(*field == '-' ? 0 - magnitude : magnitude);
}

// One function's answer for a path: an offset with the rest of the path from there, a BOOL, an
// edited path.
static void AddAnswer(Text* out, int which, char** fields, const char* hex, BOOL json) {
    const LONG_PTR value = NumberOf(fields[0]);
    char bytes[kLongestBytes];
    const size_t length = strlen(hex) / 2;
    ParseHex(hex, strlen(hex), bytes);
    if (which == kFindExtension || which == kFindFileName) {
        const BOOL isNull = strcmp(fields[0], "null") == 0;
        TextFormat(out, isNull ? "null" : json ? "%" LONG_PTR_FORMAT : "%+" LONG_PTR_FORMAT, value);
        if (!json && !isNull && value >= 0 && (size_t)value <= length) {
            TextPut(out, " ");
            TextPath(out, bytes + value, length - (size_t)value);
        }
        return;
    }
    if (which != kRemoveExtension) {
        TextFormat(out,
                   json         ? "%s%" LONG_PTR_FORMAT
                   : value == 0 ? "%sFALSE"
                   : value == 1 ? "%sTRUE"
                                : "%sTRUE (%" LONG_PTR_FORMAT ")",
                   json && which == kStripToRoot ? "{\"result\": " : "", value);
    }
    if (Edits(which)) {
        TextPut(out,
                json ? (which == kStripToRoot ? ", " : "{") : (which == kStripToRoot ? " " : ""));
        AddPath(out, fields[1], json);
        TextPut(out, json ? "}" : "");
    }
}

// The code page's number and lead-byte ranges.
static void AddCodePage(Text* out, BOOL json) {
    CPINFO info = {0};
    GetCPInfo(GetACP(), &info);
    const BOOL multibyte = info.MaxCharSize > 1;
    TextFormat(
        out,
        json ? "},\n \"codePage\": {\"number\": %u, \"isMultibyte\": %s, \"leadByteRanges\": ["
             : "code page              %u (%s)",
        GetACP(),
        json ? (multibyte ? "true" : "false") : (multibyte ? "double-byte" : "single-byte"));
    for (int index = 0; index + 1 < MAX_LEADBYTES && info.LeadByte[index] != 0; index += 2) {
        TextFormat(out, json ? "%s[%u, %u]" : "%s%02X-%02X",
                   index != 0 ? (json ? ", " : " ")
                   : json     ? ""
                              : ", lead bytes ",
                   info.LeadByte[index], info.LeadByte[index + 1]);
    }
    TextPut(out, json ? "]},\n \"paths\": [" : "\n");
}

void TextLibrary(Text* out, BOOL json, const char* hex, const char* state) {
    AddBytes(out, hex, json);
    TextFormat(out, json ? ", \"hex\": \"%s\", \"state\": " : ": ", hex);
    (json ? TextJson : TextAdd)(out, state, strlen(state));
}

// Writes the child's records, in the order they must come, as the report: TRUE when each has its
// form and they end as they must, FALSE when one has not, -1 when they stop before their end.
static int WriteReport(Text* out, Text* output, int count, BOOL json, const char** unusable) {
    char* fields[kMostFields];
    size_t offset = 0;
    for (int index = 0, kind = 0; (kind = NextRecord(output, &offset, fields)) != kNoRecord;
         ++index) {
        const int wanted = index == 0                        ? kLibraryRecord
                           : index <= kFunctionCount         ? kBindingRecord
                           : index <= kFunctionCount + count ? kPathRecord
                                                             : kEndRecord;
        if (kind == kUnusableRecord || kind != wanted || kind == kEndRecord) {
            *unusable = kind == kUnusableRecord ? fields[1] : NULL;
            return kind == kUnusableRecord ||
                   (kind == wanted && offset == output->length &&
                    strcmp(fields[1], "report") == 0 && strtol(fields[2], NULL, 10) == count);
        }
        if (kind == kLibraryRecord) {
            TextPut(out, json ? ",\n \"systemLibrary\": {\"path\": " : "\nsystem library         ");
            TextLibrary(out, json, fields[1], fields[2]);
            TextPut(out, json ? "},\n \"binding\": {" : "\n");
        } else if (kind == kBindingRecord) {
            const BOOL byAnswers = strcmp(fields[3], "0") != 0;
            TextFormat(out, json ? "%s\n  \"%s\": {\"to\": \"%s\", \"where\": " : "%s%-22s ",
                       index == 1 || !json ? "" : ",", kPlainNames[index - 1], fields[1]);
            if (json || strcmp(fields[1], "fallback") != 0) {
                AddBytes(out, fields[2], json);
            } else {
                TextPut(out, "fallback");
            }
            TextPut(out, json ? (byAnswers ? ", \"byAnswers\": true}" : ", \"byAnswers\": false}")
                              : (byAnswers ? " (by its answers: its code is of no known form)\n"
                                           : "\n"));
        } else {
            TextPut(out, json ? (index == 6 ? "\n  {" : ",\n  {") : "\npath                   ");
            AddPath(out, fields[1], json);
            for (int which = 0, field = 2; which < kFunctionCount;
                 field += Edits(which++) ? 2 : 1) {
                TextFormat(out, json ? ", \"%s\": " : "\n%-22s ", kPlainNames[which]);
                AddAnswer(out, which, fields + field, fields[1], json);
            }
            TextPut(out, json ? "}" : "\n");
        }
        if (index == kFunctionCount) {
            AddCodePage(out, json);
        }
    }
    return -1;
}

int RunReport(const char* module, BOOL json, char** paths, int count, DWORD timeLimitMs) {
    Text given = {0};
    for (int index = 0; index < count; ++index) {
        TextFormat(&given, " %s", paths[index]);
    }
    ChildRun run;
    RunModule("report", 0, module, count != 0 ? given.bytes : "", timeLimitMs, &run);
    Text out = {0};
    TextPut(&out, json ? "{\"module\": " : "module                 ");
    (json ? TextJson : TextPath)(&out, module, strlen(module));
    TextPut(&out, json ? ",\n \"signature\": " : "\nsignature              ");
    TextSignature(&out, module, json);
    const char* unusable = NULL;
    const int taken = WriteReport(&out, &run.output, count, json, &unusable);
    const StepBlock* step = &run.step;
    const BOOL attach = strcmp(step->function, "attach") == 0 || step->function[0] == '\0';
    Text error = {0};
    if (unusable != NULL || TextUnusable(&error, &run, timeLimitMs, attach)) {
        TextPut(&error, unusable != NULL ? unusable : "");
        PrintModuleError(module, error.bytes, json, FALSE);
        return kUnusable;
    }
    if (taken == TRUE && run.end == kChildReported) {
        TextPut(&out, json ? "]}\n" : "");
        TextWrite(&out, STD_OUTPUT_HANDLE);
        return kPassed;
    }
    const char* how = attach                                    ? ", its load,"
                      : strcmp(step->function, "detach") == 0   ? ", its unload,"
                      : strcmp(step->input, "the binding") == 0 ? ", reading its binding,"
                                                                : NULL;
    TextFormat(&error, "the module failed: %s%s%s ended with ", step->function,
               how != NULL ? how : " on the path ", how != NULL ? "" : step->input);
    TextChildEnd(&error, &run, timeLimitMs);
    if (taken == FALSE) {
        error.length = 0;
        TextPut(&error, "the module's child sent a report of no known form");
    }
    PrintModuleError(module, error.bytes, json, FALSE);
    return kFailed;
}
