// --check: where a program or DLL takes the five functions from, read from its import tables,
// plain and delay-load, without loading it. The file is untrusted: it is read whole into memory
// once, every offset and count is checked against what was read before use, and the work is
// bounded, so a damaged file gets a message and kUnusable, never a crash or a hang.
#include <stdlib.h>
#include <string.h>

#include "probe.h"

// Larger files, more import descriptors or more thunks than any program has are taken for damage.
// Each read of an RVA walks the section table, so the sections are bounded too.
enum { kLargestFile = 256 << 20, kMostDescriptors = 1 << 14, kMostThunks = 1 << 18 };
enum { kMostSections = 1024 };
enum { kLongestName = 512 };

typedef struct PeFile {
    const BYTE* bytes;
    DWORD size;
    BOOL wide;  // PE32+: 8-byte thunks
    WORD machine;
    ULONGLONG imageBase;
    DWORD headersSize;
    const BYTE* sections;  // the section table, checked to lie in the file
    WORD sectionCount;
    DWORD directoryCount;
    const BYTE* directories;
} PeFile;

static DWORD Read32(const BYTE* bytes) {
    return (DWORD)bytes[0] | (DWORD)bytes[1] << 8 | (DWORD)bytes[2] << 16 | (DWORD)bytes[3] << 24;
}

static WORD Read16(const BYTE* bytes) {
    return (WORD)(bytes[0] | bytes[1] << 8);
}

// The bytes at `rva` in the file as the loader maps it, with the count of them that lie in the
// same part (the headers or one section's raw data) in `room`; null where none do.
static const BYTE* Room(const PeFile* file, DWORD rva, DWORD* room) {
    if (rva < file->headersSize) {
        *room = file->headersSize - rva;
        return file->bytes + rva;
    }
    for (WORD index = 0; index < file->sectionCount; ++index) {
        const BYTE* section = file->sections + (40 * (size_t)index);
        const DWORD start = Read32(section + 12);
        DWORD raw = Read32(section + 16);
        const DWORD offset = Read32(section + 20);
        raw = offset > file->size ? 0 : raw < file->size - offset ? raw : file->size - offset;
        if (rva >= start && rva - start < raw) {
            *room = raw - (rva - start);
            return file->bytes + offset + (rva - start);
        }
    }
    return NULL;
}

// The `size` bytes at `rva`, or null where they do not lie whole in one part of the file.
static const BYTE* Span(const PeFile* file, DWORD rva, DWORD size) {
    DWORD room = 0;
    const BYTE* bytes = Room(file, rva, &room);
    return bytes != NULL && size <= room ? bytes : NULL;
}

// The terminated string at `rva`, at most kLongestName bytes, or null.
static const char* StringAt(const PeFile* file, DWORD rva) {
    DWORD room = 0;
    const BYTE* bytes = Room(file, rva, &room);
    room = room < kLongestName ? room : kLongestName;
    return bytes != NULL && memchr(bytes, 0, room) != NULL ? (const char*)bytes : NULL;
}

// Reads the headers: null, or why the file is no module.
static const char* ReadPe(PeFile* file) {
    const BYTE* bytes = file->bytes;
    if (file->size < 64 || bytes[0] != 'M' || bytes[1] != 'Z') {
        return "it is not a Windows module (no MZ header)";
    }
    const DWORD peHeader = Read32(bytes + 0x3C);
    if (peHeader > file->size || file->size - peHeader < 24 ||
        Read32(bytes + peHeader) != IMAGE_NT_SIGNATURE) {
        return "it is not a Windows module (no PE header)";
    }
    file->machine = Read16(bytes + peHeader + 4);
    file->sectionCount = Read16(bytes + peHeader + 6);
    const DWORD optionalSize = Read16(bytes + peHeader + 20);
    const DWORD optional = peHeader + 24;
    if (file->size - optional < optionalSize || optionalSize < 2) {
        return "its optional header lies outside the file";
    }
    const WORD magic = Read16(bytes + optional);
    file->wide = magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC;
    if (!file->wide && magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
        return "its optional header is neither PE32 nor PE32+";
    }
    const DWORD fixed = file->wide ? 112 : 96;  // the fields before the data directories
    if (optionalSize < fixed) {
        return "its optional header is too short";
    }
    file->imageBase =
        file->wide ? Read32(bytes + optional + 24) | (ULONGLONG)Read32(bytes + optional + 28) << 32
                   : Read32(bytes + optional + 28);
    file->headersSize = Read32(bytes + optional + 60);
    file->headersSize = file->headersSize < file->size ? file->headersSize : file->size;
    file->directoryCount = Read32(bytes + optional + fixed - 4);
    const DWORD room = (optionalSize - fixed) / 8;
    file->directoryCount = file->directoryCount < room ? file->directoryCount : room;
    file->directories = bytes + optional + fixed;
    const DWORD table = optional + optionalSize;
    if ((file->size - table) / 40 < file->sectionCount) {
        return "its section table lies outside the file";
    }
    if (file->sectionCount > kMostSections) {
        return "it has more sections than the probe reads";
    }
    file->sections = bytes + table;
    return NULL;
}

// The data directory `index`'s RVA, 0 where the file has none.
static DWORD Directory(const PeFile* file, DWORD index) {
    return index < file->directoryCount ? Read32(file->directories + (8 * (size_t)index)) : 0;
}

// The file's bytes, read whole: null, with the reason in `error`, where it cannot be.
static BYTE* ReadWhole(const char* path, DWORD* size, Text* error) {
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        TextPut(error, "it is a folder");
        return NULL;
    }
    HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (handle == INVALID_HANDLE_VALUE) {
        TextErrorWords(error, GetLastError());
        return NULL;
    }
    DWORD high = 0;
    *size = GetFileSize(handle, &high);
    const BOOL readable = high == 0 && *size <= kLargestFile;
    BYTE* bytes = readable ? (BYTE*)malloc(*size + 1) : NULL;
    DWORD read = 0;
    if (!readable) {
        TextPut(error, "it is larger than 256 MiB, more than the probe reads");
    } else if (bytes == NULL) {
        TextPut(error, "there is not enough memory to read it");
    } else if (!ReadFile(handle, bytes, *size, &read, NULL) || read != *size) {
        TextErrorWords(error, GetLastError());
        free(bytes);
        bytes = NULL;
    }
    CloseHandle(handle);
    return bytes;
}

// ASCII letters in either case; the code page's own letters are never part of these names.
static BOOL SameName(const char* one, const char* other) {
    for (;; ++one, ++other) {
        const int left = *one >= 'A' && *one <= 'Z' ? *one | 0x20 : *one;
        const int right = *other >= 'A' && *other <= 'Z' ? *other | 0x20 : *other;
        if (left != right) {
            return FALSE;
        }
        if (left == '\0') {
            return TRUE;
        }
    }
}

// Which of the five `name` is, plain or as the 32-bit module exports it (_PathIsUNCA@4); -1
// for none.
static int FunctionNamed(const char* name) {
    for (int which = 0; which < kFunctionCount; ++which) {
        const size_t length = strlen(kPlainNames[which]);
        if (strcmp(name, kPlainNames[which]) == 0 ||
            (name[0] == '_' && strncmp(name + 1, kPlainNames[which], length) == 0 &&
             strcmp(name + 1 + length, "@4") == 0)) {
            return which;
        }
    }
    return -1;
}

// The name that the system library exports at `ordinal`, read from its own export table, ""
// where it gives the ordinal no name; null, with the reason in `error`, where it cannot be read.
static const char* SystemName(DWORD ordinal, Text* error) {
    static BYTE* library;
    static PeFile file;
    char path[MAX_PATH];
    const UINT length = GetSystemDirectoryA(path, MAX_PATH - 12);
    if (library == NULL && length != 0 && length < MAX_PATH - 12) {
        memcpy(path + length, "\\shlwapi.dll", sizeof "\\shlwapi.dll");
        Text why = {0};
        library = ReadWhole(path, &file.size, &why);
        file.bytes = library;
        if (library != NULL && ReadPe(&file) != NULL) {
            free(library);
            library = NULL;
        }
        free(why.bytes);
    }
    const BYTE* exports = library != NULL ? Span(&file, Directory(&file, 0), 40) : NULL;
    const DWORD names = exports != NULL ? Read32(exports + 24) : 0;
    const BOOL fits = exports != NULL && names <= file.size / 4;
    const BYTE* nameTable = fits ? Span(&file, Read32(exports + 32), 4 * names) : NULL;
    const BYTE* ordinals = fits ? Span(&file, Read32(exports + 36), 2 * names) : NULL;
    if (nameTable == NULL || ordinals == NULL) {
        TextPut(error, "the system library's export table cannot be read");
        return NULL;
    }
    for (DWORD index = 0; index < names; ++index) {
        if (Read16(ordinals + (2 * (size_t)index)) + Read32(exports + 16) == ordinal) {
            const char* name = StringAt(&file, Read32(nameTable + (4 * (size_t)index)));
            TextPut(error, name == NULL ? "the system library's export table is damaged" : "");
            return name;
        }
    }
    return "";  // a function the system library exports by its ordinal alone
}

// Where a function comes from, worst last.
enum { kNotImported, kFromPathlyn, kFromSystem, kFromOther };
static const char* const kFromWords[] = {"none", "pathlyn", "system", "other"};

typedef struct Imports {
    int from[kFunctionCount];
    Text how[kFunctionCount];   // "pathlyn.dll by name; SHLWAPI.dll by ordinal 4, delay-loaded"
    Text json[kFunctionCount];  // the same as a JSON list of objects
    DWORD thunks;               // read so far, against kMostThunks
} Imports;

// One import of one of the five, as the file has it.
typedef struct Import {
    const char* module;
    int from;
    BOOL byOrdinal;
    DWORD ordinal;
    BOOL delayed;
} Import;

static void Note(Imports* imports, int which, const Import* import) {
    Text* how = &imports->how[which];
    TextPut(how, how->length != 0 ? "; " : "");
    TextShown(how, import->module, strlen(import->module));
    TextFormat(how, import->byOrdinal ? " by ordinal %lu" : " by name",
               (unsigned long)import->ordinal);
    TextPut(how, import->delayed ? ", delay-loaded" : "");
    Text* json = &imports->json[which];
    TextPut(json, json->length != 0 ? ", {\"module\": " : "{\"module\": ");
    TextJson(json, import->module, strlen(import->module));
    TextFormat(json, import->byOrdinal ? ", \"ordinal\": %lu" : ", \"ordinal\": null",
               (unsigned long)import->ordinal);
    TextPut(json, import->delayed ? ", \"delayLoad\": true}" : ", \"delayLoad\": false}");
    const int from = imports->from[which];
    imports->from[which] = import->from > from ? import->from : from;
}

// One module's list of thunks, from `module`: null, or why it cannot be read.
static const char* ReadThunks(const PeFile* file, DWORD rva, const char* module, BOOL delayed,
                              Imports* imports, Text* error) {
    const int from = SameName(module, "pathlyn.dll")   ? kFromPathlyn
                     : SameName(module, "shlwapi.dll") ? kFromSystem
                                                       : kFromOther;
    const DWORD width = file->wide ? 8 : 4;
    for (;; rva += width) {
        const BYTE* thunk = rva <= 0xFFFFFFFFU - width ? Span(file, rva, width) : NULL;
        if (thunk == NULL) {
            return "a list of its imports runs outside the file";
        }
        if (++imports->thunks > kMostThunks) {
            return "it has more imports than any program has (a list of them loops)";
        }
        const DWORD low = Read32(thunk);
        const DWORD high = file->wide ? Read32(thunk + 4) : 0;
        const BOOL byOrdinal = file->wide ? (high & 0x80000000U) != 0 : (low & 0x80000000U) != 0;
        if (low == 0 && high == 0) {
            return NULL;
        }
        const char* name = NULL;
        DWORD ordinal = 0;
        if (byOrdinal) {
            ordinal = low & 0xFFFF;
            name = from == kFromPathlyn && ordinal >= 1 && ordinal <= kFunctionCount
                       ? kPlainNames[ordinal - 1]
                   : from == kFromSystem ? SystemName(ordinal, error)
                                         : "";
            if (name == NULL) {
                return "";  // the reason is in `error`
            }
        } else {
            name = (low & 0x80000000U) == 0 && high == 0 ? StringAt(file, low + 2) : NULL;
            if (name == NULL) {
                return "the name of one of its imports lies outside the file";
            }
        }
        const int which = FunctionNamed(name);
        if (which >= 0) {
            const Import import = {module, from, byOrdinal, ordinal, delayed};
            Note(imports, which, &import);
        }
    }
}

// One delay-load descriptor's list: null, or why it cannot be read.
static const char* ReadDelayed(const PeFile* file, const BYTE* entry, Imports* imports,
                               Text* error) {
    // Old linkers wrote addresses, not RVAs, where the first attribute is clear.
    const DWORD less = (Read32(entry) & 1) != 0 || file->wide ? 0 : (DWORD)file->imageBase;
    const DWORD module = Read32(entry + 4);
    const DWORD names = Read32(entry + 16);
    const char* moduleName = module >= less ? StringAt(file, module - less) : NULL;
    if (moduleName == NULL) {
        return "the name of a module it delay-loads lies outside the file";
    }
    if (names < less) {
        return "a list of its delay-loaded imports lies outside the file";
    }
    return ReadThunks(file, names - less, moduleName, TRUE, imports, error);
}

// GNU ld links dlltool's delay-load descriptors without filling the delay-load directory, so
// where it is empty the sections are searched for them: 32 aligned bytes of the form dlltool
// writes (attributes 1, no bound or unload list, no time stamp) whose module name ends in
// ".dll" and whose lists lie in the file. A match whose list cannot be read is other data.
static const char* FindDelayed(const PeFile* file, Imports* imports, Text* error) {
    for (WORD index = 0; index < file->sectionCount; ++index) {
        const BYTE* section = file->sections + (40 * (size_t)index);
        const DWORD start = Read32(section + 12);
        DWORD room = 0;
        const BYTE* bytes = Room(file, start, &room);
        for (DWORD at = 0; bytes != NULL && room >= 32 && at <= room - 32; at += 4) {
            const BYTE* entry = bytes + at;
            const BOOL shaped = Read32(entry) == 1 && Read32(entry + 20) == 0 &&
                                Read32(entry + 24) == 0 && Read32(entry + 28) == 0;
            const char* name = shaped ? StringAt(file, Read32(entry + 4)) : NULL;
            const size_t length = name != NULL ? strlen(name) : 0;
            if (length < 5 || !SameName(name + length - 4, ".dll") ||
                Span(file, Read32(entry + 8), file->wide ? 8 : 4) == NULL ||
                Span(file, Read32(entry + 12), 4) == NULL ||
                Span(file, Read32(entry + 16), 4) == NULL) {
                continue;
            }
            // First on a scratch record, so that other data leaves no trace.
            Imports scratch = {.thunks = imports->thunks};
            Text why = {0};
            const BOOL readable = ReadDelayed(file, entry, &scratch, &why) == NULL;
            for (int which = 0; which < kFunctionCount; ++which) {
                free(scratch.how[which].bytes);
                free(scratch.json[which].bytes);
            }
            free(why.bytes);
            if (scratch.thunks > kMostThunks) {
                return "it has more imports than any program has (a list of them loops)";
            }
            imports->thunks = scratch.thunks;
            const char* failed = readable ? ReadDelayed(file, entry, imports, error) : NULL;
            if (failed != NULL) {
                return failed;
            }
        }
    }
    return NULL;
}

// The plain import table, then the delay-load one: null, or why it cannot be read.
static const char* ReadImports(const PeFile* file, Imports* imports, Text* error) {
    const DWORD table = Directory(file, IMAGE_DIRECTORY_ENTRY_IMPORT);
    for (DWORD index = 0; table != 0; ++index) {
        const BYTE* entry = index < kMostDescriptors ? Span(file, table + (20 * index), 20) : NULL;
        if (entry == NULL) {
            return index < kMostDescriptors ? "its import table runs outside the file"
                                            : "its import table has no end";
        }
        const DWORD names = Read32(entry);
        const DWORD bound = Read32(entry + 4);
        const DWORD module = Read32(entry + 12);
        const DWORD addresses = Read32(entry + 16);
        if (module == 0 && addresses == 0) {
            break;
        }
        const char* moduleName = StringAt(file, module);
        if (moduleName == NULL) {
            return "the name of a module it imports lies outside the file";
        }
        // A bound list of addresses without its list of names names nothing.
        if (names == 0 && bound != 0) {
            return "it is bound without the names of its imports";
        }
        const char* why =
            ReadThunks(file, names != 0 ? names : addresses, moduleName, FALSE, imports, error);
        if (why != NULL) {
            return why;
        }
    }
    const DWORD delayTable = Directory(file, IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT);
    for (DWORD index = 0; delayTable != 0; ++index) {
        const BYTE* entry =
            index < kMostDescriptors ? Span(file, delayTable + (32 * index), 32) : NULL;
        if (entry == NULL) {
            return index < kMostDescriptors ? "its delay-load table runs outside the file"
                                            : "its delay-load table has no end";
        }
        if (Read32(entry + 4) == 0) {
            break;
        }
        const char* why = ReadDelayed(file, entry, imports, error);
        if (why != NULL) {
            return why;
        }
    }
    return delayTable == 0 ? FindDelayed(file, imports, error) : NULL;
}

static const char* MachineWords(WORD machine) {
    return machine == IMAGE_FILE_MACHINE_I386    ? "x86"
           : machine == IMAGE_FILE_MACHINE_AMD64 ? "x64"
                                                 : "another machine";
}

// Checks one file, adding its text or its JSON object to `out`; its status.
static int CheckFile(const char* path, BOOL json, Text* out) {
    Text error = {0};
    PeFile file = {0};
    BYTE* bytes = ReadWhole(path, &file.size, &error);
    file.bytes = bytes;
    const char* why = bytes == NULL ? "" : ReadPe(&file);
    Imports imports = {.thunks = 0};
    if (why == NULL) {
        why = ReadImports(&file, &imports, &error);
    }
    int status = kPassed;
    if (why != NULL) {
        TextPut(&error, why);
        Text line = {0};
        TextPut(&line, "pathlyn-probe: cannot check ");
        TextShown(&line, path, strlen(path));
        TextPut(&line, ": ");
        TextAdd(&line, error.bytes, error.length);
        TextPut(&line, "\n");
        TextWrite(&line, STD_ERROR_HANDLE);
        free(line.bytes);
        if (json) {
            TextPut(out, "\n  {\"file\": ");
            TextJson(out, path, strlen(path));
            TextPut(out, ", \"error\": ");
            TextJson(out, error.bytes, error.length);
            TextPut(out, ", \"status\": 2}");
        }
        status = kUnusable;
        for (int which = 0; which < kFunctionCount; ++which) {
            free(imports.how[which].bytes);
            free(imports.json[which].bytes);
        }
    } else {
        TextPut(out, json ? "\n  {\"file\": " : "file                   ");
        (json ? TextJson : TextShown)(out, path, strlen(path));
        const char* format = file.wide ? "PE32+, %s" : "PE32, %s";
        TextPut(out, json ? ", \"format\": \"" : " (");
        TextFormat(out, format, MachineWords(file.machine));
        TextPut(out, json ? "\", \"functions\": {" : ")\n");
        int worst = kNotImported;
        for (int which = 0; which < kFunctionCount; ++which) {
            const int from = imports.from[which];
            worst = from > worst ? from : worst;
            if (json) {
                TextFormat(out, "%s\n   \"%s\": {\"from\": \"%s\", \"imports\": [",
                           which ? "," : "", kPlainNames[which], kFromWords[from]);
                TextAdd(out, imports.json[which].bytes, imports.json[which].length);
                TextPut(out, "]}");
            } else {
                TextFormat(out, "%-22s %s%s\n", kPlainNames[which],
                           from == kNotImported ? "not imported" : imports.how[which].bytes,
                           from == kFromSystem  ? ": the system library, not pathlyn"
                           : from == kFromOther ? ": another module, not pathlyn"
                                                : "");
            }
            free(imports.how[which].bytes);
            free(imports.json[which].bytes);
        }
        status = worst > kFromPathlyn ? kFailed : kPassed;
        const char* verdict =
            worst == kNotImported ? "it imports none of the five"
            : worst == kFromPathlyn
                ? "each of the five that it imports comes from pathlyn.dll"
                : "it bypasses pathlyn: link pathlyn's import library before shlwapi's";
        TextPut(out, json ? "},\n   \"verdict\": " : "verdict                ");
        (json ? TextJson : TextAdd)(out, verdict, strlen(verdict));
        TextFormat(out, json ? ", \"status\": %d}" : "\n", status);
    }
    free(error.bytes);
    free(bytes);
    return status;
}

int RunCheck(char** files, int count, BOOL json) {
    Text out = {0};
    int worst = kPassed;
    TextPut(&out, json ? "{\"check\": [" : "");
    for (int index = 0; index < count; ++index) {
        // Files apart by a comma in JSON, by an empty line in text, where the file has a block.
        const size_t before = out.length;
        TextPut(&out, json ? (index != 0 ? "," : "") : (out.length != 0 ? "\n" : ""));
        const size_t separated = out.length;
        const int status = CheckFile(files[index], json, &out);
        if (!json && out.length == separated) {
            out.length = before;
        }
        worst = status > worst ? status : worst;
    }
    TextFormat(&out, json ? "],\n \"status\": %d}\n" : "", worst);
    TextWrite(&out, STD_OUTPUT_HANDLE);
    return worst;
}
