#include "report.h"

#include <stdlib.h>
#include <string.h>

#include "binding.h"
#include "child.h"
#include "loaded_module.h"
#include "text.h"

static void SendAnswers(Text* records, const LoadedModule* loaded, const char* hex) {
    char path[MAX_PATH] = "";
    const size_t length = strcmp(hex, "-") == 0 ? 0 : strlen(hex) / 2;
    if (length >= MAX_PATH || !ParseHex(hex, 2 * length, path)) {
        ExitProcess(ERROR_INVALID_PARAMETER);
    }
    char buffer[MAX_PATH];
    TextFormat(records, "path\t%s", hex);
    for (int which = 0; which < kFunctionCount; ++which) {
        Trying("report", "report", kPlainNames[which], hex);
        memcpy(buffer, path, sizeof buffer);
        const Outcome outcome = CallPathFunction(loaded->exports[which], (PathFunction)which, buffer);
        if (which != kRemoveExtension) {
            TextPut(records, "\t");
            TextOutcome(records, (PathFunction)which, outcome);
        }
        if (Edits((PathFunction)which)) {
            TextPut(records, "\t-");  // the edited path, never empty as a field
            buffer[MAX_PATH - 1] = '\0';
            TextHex(records, buffer, strlen(buffer));
        }
    }
    TextPut(records, "\n");
}

int RunReportChild(const char* module, char** paths, int count) {
    Text records = {0};
    Text error = {0};
    LoadedModule loaded;
    if (!LoadModuleUnderTest(module, FALSE, "report", "report", &loaded, &error)) {
        TextPut(&records, "unusable\t");
        TextAdd(&records, error.bytes, error.length);
        TextPut(&records, "\n");
        Send(&records);
        return kReported;
    }
    TextLibraryRecord(&records, &loaded);
    Binding binding = {0};
    Text system = {0};
    for (int which = 0; which < kFunctionCount; ++which) {
        Trying("report", "report", kPlainNames[which], "the binding");
        ReadBinding(loaded.module, (PathFunction)which, loaded.exports[which],
                    loaded.system[which], &binding);
        system.length = 0;
        if (loaded.system[which] != NULL) {
            TextWhere(&system, (ULONG_PTR)loaded.system[which]);
        }
        const char* to = strcmp(binding.where.bytes, "fallback") == 0 ? "fallback"
                         : system.length != 0 && strcmp(binding.where.bytes, system.bytes) == 0
                             ? "system"
                             : "other";
        TextFormat(&records, "binding\t%s\t%s\t", kPlainNames[which], to);
        TextHex(&records, binding.where.bytes, binding.where.length);
        TextFormat(&records, "\t%d\n", binding.byAnswers ? 1 : 0);
    }
    Send(&records);
    for (int index = 0; index < count; ++index) {
        SendAnswers(&records, &loaded, paths[index]);
        Send(&records);
    }
    // The unload is the module's last chance to fail, and the child says it is trying it.
    Trying("report", "report", "detach", "-");
    FreeLibrary(loaded.module);
    TextPut(&records, "end\n");
    Send(&records);
    return kReported;
}

// The report's records as the child sent them, each checked for its form.
typedef struct Records {
    char* library[3];
    char* bindings[kFunctionCount][5];
    char** paths;  // 8 fields for each path
    int pathsTaken;
    BOOL ended;
    char* unusable;
} Records;

static size_t SplitFields(char* line, char** fields, size_t most) {
    size_t count = 1;
    fields[0] = line;
    for (char* at = line; *at != '\0'; ++at) {
        if (*at == '\t') {
            *at = '\0';
            if (count == most) {
                return most + 1;
            }
            fields[count++] = at + 1;
        }
    }
    return count;
}

static BOOL IsHex(const char* field) {
    const size_t length = strlen(field);
    char bytes[MAX_PATH];
    return length / 2 < MAX_PATH && ParseHex(field, length, bytes);
}

// False for a record of no known form.
static BOOL TakeReport(Text* output, Records* records, int count) {
    char* line = output->bytes;
    char* end = output->bytes + output->length;
    int bindings = 0;
    while (line != NULL && line < end && !records->ended) {
        char* lineEnd = memchr(line, '\n', (size_t)(end - line));
        if (lineEnd == NULL) {
            return TRUE;
        }
        *lineEnd = '\0';
        char* fields[9];
        const size_t taken = SplitFields(line, fields, 8);
        if (strcmp(fields[0], "unusable") == 0 && taken == 2) {
            records->unusable = fields[1];
            return TRUE;
        } else if (strcmp(fields[0], "library") == 0 && taken == 3 && IsHex(fields[1])) {
            memcpy(records->library, fields, sizeof records->library);
        } else if (strcmp(fields[0], "binding") == 0 && taken == 5 && bindings < kFunctionCount &&
                   IsHex(fields[3])) {
            memcpy(records->bindings[bindings++], fields, sizeof records->bindings[0]);
        } else if (strcmp(fields[0], "path") == 0 && taken == 8 && records->pathsTaken < count &&
                   IsHex(fields[5] + 1) && IsHex(fields[7] + 1)) {
            memcpy(records->paths + 8 * records->pathsTaken++, fields, 8 * sizeof(char*));
        } else if (strcmp(fields[0], "end") == 0 && taken == 1 && bindings == kFunctionCount &&
                   records->pathsTaken == count && records->library[0] != NULL) {
            records->ended = TRUE;
        } else {
            return FALSE;
        }
        line = lineEnd + 1;
    }
    return TRUE;
}

static void AddBytes(Text* out, const char* hex, BOOL json) {
    char bytes[MAX_PATH];
    const size_t length = strcmp(hex, "-") == 0 ? 0 : strlen(hex) / 2;
    ParseHex(hex, 2 * length, bytes);
    if (json) {
        TextPut(out, "\"path\": ");
        TextJson(out, bytes, length);
        TextFormat(out, ", \"hex\": \"%s\"", length == 0 ? "" : hex);
    } else {
        TextPut(out, "\"");
        TextShown(out, bytes, length);
        TextPut(out, "\"");
    }
}

// "+4 \".b\\\\c\"", or "null", or the offset alone where it is not in the path.
static void AddOffset(Text* out, const char* offset, const char* hex, BOOL json) {
    char bytes[MAX_PATH];
    const size_t length = strcmp(hex, "-") == 0 ? 0 : strlen(hex) / 2;
    ParseHex(hex, 2 * length, bytes);
    const long value = strcmp(offset, "null") == 0 ? -1 : strtol(offset, NULL, 10);
    if (json) {
        TextFormat(out, "%s", strcmp(offset, "null") == 0 ? "null" : offset[0] == '+' ? offset + 1 : offset);
    } else if (value >= 0 && (size_t)value <= length) {
        TextFormat(out, "+%ld \"", value);
        TextShown(out, bytes + value, length - (size_t)value);
        TextPut(out, "\"");
    } else {
        TextPut(out, offset);
    }
}

static void AddBool(Text* out, const char* value, BOOL json) {
    const long number = strtol(value, NULL, 10);
    if (json) {
        TextFormat(out, "%ld", number);
    } else {
        TextFormat(out, number == 0 ? "FALSE" : number == 1 ? "TRUE" : "TRUE (%ld)", number);
    }
}

static void PrintReport(const char* module, const Records* records, int count, BOOL json) {
    Text out = {0};
    char bytes[MAX_PATH];
    const char* libraryHex = records->library[1];
    const size_t libraryLength = strlen(libraryHex) / 2;
    ParseHex(libraryHex, 2 * libraryLength, bytes);
    CPINFO info;
    memset(&info, 0, sizeof info);
    const UINT codePage = GetACP();
    GetCPInfo(codePage, &info);
    if (json) {
        TextPut(&out, "{\"module\": ");
        TextJson(&out, module, strlen(module));
        TextPut(&out, ",\n \"systemLibrary\": {\"path\": ");
        TextJson(&out, bytes, libraryLength);
        TextPut(&out, ", \"state\": ");
        TextJson(&out, records->library[2], strlen(records->library[2]));
        TextPut(&out, "},\n \"binding\": {");
    } else {
        TextPut(&out, "module                 ");
        TextShown(&out, module, strlen(module));
        TextPut(&out, "\nsystem library         ");
        TextShown(&out, bytes, libraryLength);
        TextFormat(&out, ": %s\n", records->library[2]);
    }
    for (int which = 0; which < kFunctionCount; ++which) {
        char* const* binding = records->bindings[which];
        const size_t length = strlen(binding[3]) / 2;
        ParseHex(binding[3], 2 * length, bytes);
        const BOOL byAnswers = strcmp(binding[4], "0") != 0;
        if (json) {
            TextFormat(&out, "%s\n  \"%s\": {\"to\": \"%s\", \"where\": ", which == 0 ? "" : ",",
                       kPlainNames[which], binding[2]);
            TextJson(&out, bytes, length);
            TextFormat(&out, ", \"byAnswers\": %s}", byAnswers ? "true" : "false");
        } else {
            TextFormat(&out, "%-22s ", kPlainNames[which]);
            TextShown(&out, bytes, length);
            TextPut(&out, byAnswers ? " (by its answers: its code is of no known form)\n" : "\n");
        }
    }
    TextFormat(&out, json ? "},\n \"codePage\": {\"number\": %u, \"isMultibyte\": %s, "
                            "\"leadByteRanges\": ["
                          : "code page              %u (%s)",
               codePage,
               json ? (info.MaxCharSize > 1 ? "true" : "false")
                    : (info.MaxCharSize > 1 ? "double-byte" : "single-byte"));
    for (int index = 0; index + 1 < MAX_LEADBYTES && info.LeadByte[index] != 0; index += 2) {
        TextFormat(&out, json ? "%s[%u, %u]" : "%s%02X-%02X",
                   index == 0 ? (json ? "" : ", lead bytes ") : (json ? ", " : " "),
                   info.LeadByte[index], info.LeadByte[index + 1]);
    }
    TextPut(&out, json ? "]},\n \"paths\": [" : "\n");
    for (int index = 0; index < count; ++index) {
        char* const* path = records->paths + 8 * index;
        if (json) {
            TextPut(&out, index == 0 ? "\n  {" : ",\n  {");
            AddBytes(&out, path[1], TRUE);
            TextPut(&out, ", \"PathFindExtensionA\": ");
            AddOffset(&out, path[2], path[1], TRUE);
            TextPut(&out, ", \"PathFindFileNameA\": ");
            AddOffset(&out, path[3], path[1], TRUE);
            TextPut(&out, ", \"PathIsUNCA\": ");
            AddBool(&out, path[4], TRUE);
            TextPut(&out, ", \"PathRemoveExtensionA\": {");
            AddBytes(&out, path[5] + 1, TRUE);
            TextPut(&out, "}, \"PathStripToRootA\": {\"result\": ");
            AddBool(&out, path[6], TRUE);
            TextPut(&out, ", ");
            AddBytes(&out, path[7] + 1, TRUE);
            TextPut(&out, "}}");
        } else {
            TextPut(&out, "\npath                   ");
            AddBytes(&out, path[1], FALSE);
            TextPut(&out, "\nPathFindExtensionA     ");
            AddOffset(&out, path[2], path[1], FALSE);
            TextPut(&out, "\nPathFindFileNameA      ");
            AddOffset(&out, path[3], path[1], FALSE);
            TextPut(&out, "\nPathIsUNCA             ");
            AddBool(&out, path[4], FALSE);
            TextPut(&out, "\nPathRemoveExtensionA   ");
            AddBytes(&out, path[5] + 1, FALSE);
            TextPut(&out, "\nPathStripToRootA       ");
            AddBool(&out, path[6], FALSE);
            TextPut(&out, " ");
            AddBytes(&out, path[7] + 1, FALSE);
            TextPut(&out, "\n");
        }
    }
    TextPut(&out, json ? "]}\n" : "");
    TextWrite(&out, STD_OUTPUT_HANDLE);
    TextFree(&out);
}

static int PrintError(const char* module, const Text* error, BOOL json, int status) {
    Text out = {0};
    if (json) {
        TextPut(&out, "{\"module\": ");
        TextJson(&out, module, strlen(module));
        TextPut(&out, ", \"error\": ");
        TextJson(&out, error->bytes, error->length);
        TextPut(&out, "}\n");
        TextWrite(&out, STD_OUTPUT_HANDLE);
        out.length = 0;
    }
    TextPut(&out, "pathlyn-probe: ");
    TextAdd(&out, error->bytes, error->length);
    TextPut(&out, "\n");
    TextWrite(&out, STD_ERROR_HANDLE);
    TextFree(&out);
    return status;
}

int RunReport(const char* module, BOOL json, char** paths, int count, DWORD timeLimitMs) {
    Text arguments = {0};
    TextPut(&arguments, "report \"");
    TextPut(&arguments, module);
    TextPut(&arguments, "\"");
    for (int index = 0; index < count; ++index) {
        TextPut(&arguments, " ");
        TextPut(&arguments, paths[index]);
    }
    ChildRun run;
    RunChild(arguments.bytes, timeLimitMs, &run);
    TextFree(&arguments);
    Text error = {0};
    if (run.end == kChildNotStarted) {
        TextPut(&error, "cannot start a child process: ");
        TextErrorWords(&error, run.status);
        return PrintError(module, &error, json, kModuleUnusable);
    }
    Records records;
    memset(&records, 0, sizeof records);
    records.paths = (char**)calloc((size_t)count * 8 + 1, sizeof(char*));
    const BOOL readable = records.paths != NULL && TakeReport(&run.output, &records, count);
    if (records.unusable != NULL) {
        TextPut(&error, records.unusable);
        return PrintError(module, &error, json, kModuleUnusable);
    }
    if (readable && records.ended && run.end == kChildReported) {
        PrintReport(module, &records, count, json);
        return kReported;
    }
    Text what = {0};
    TextChildEnd(&what, &run, timeLimitMs);
    const StepBlock* step = &run.step;
    if (!readable) {
        TextPut(&error, "the module's child sent a report of no known form");
    } else if ((strcmp(step->function, "attach") == 0 || step->function[0] == '\0') &&
               (run.end == kChildHung || step->exceptionCode != 0)) {
        TextPut(&error, "the module cannot be attached: its load ended with ");
        TextAdd(&error, what.bytes, what.length);
        return PrintError(module, &error, json, kModuleUnusable);
    } else {
        TextFormat(&error, "the module failed: %s", step->function);
        if (strcmp(step->function, "attach") == 0 || strcmp(step->function, "detach") == 0) {
            TextPut(&error, step->function[0] == 'a' ? ", its load," : ", its unload,");
        } else if (strcmp(step->input, "the binding") == 0) {
            TextPut(&error, ", reading its binding,");
        } else {
            TextFormat(&error, " on the path %s", step->input);
        }
        TextPut(&error, " ended with ");
        TextAdd(&error, what.bytes, what.length);
    }
    return PrintError(module, &error, json, kModuleFailed);
}
