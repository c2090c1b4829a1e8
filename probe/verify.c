// pathlyn-probe --verify [FOLDER]: every file that FOLDER's SHA256SUMS lists, hashed with the
// system's own SHA-256 (CryptoAPI, PROV_RSA_AES, XP SP3 on) and compared; files it does not list
// are named, not failed. SHA256SUMS is untrusted: read to a bound, every line checked before any
// file is opened, and no name may leave the folder.
#include <windows.h>

#include <stdlib.h>
#include <string.h>
#include <wincrypt.h>

#include "probe.h"

enum {
    kDigestBytes = 32,
    kDigestDigits = 2 * kDigestBytes,
    kMostSumsBytes = 1 << 20,
    kChunkBytes = 1 << 16,
    // Bounds the recursion of FindNotListed, where each level keeps two paths and the find data on
    // the stack.
    kDeepestFolder = 32,
};
static const char kSumsName[] = "SHA256SUMS";

typedef struct Listed {
    // Points into the buffer that ReadSmallFile returned, which must therefore live as long as the
    // entries are used.
    const char* name;      // as SHA256SUMS gives it, with its slashes
    char local[MAX_PATH];  // the full path, with backslashes
    BYTE digest[kDigestBytes];
} Listed;

// The state of one run. The three fault counts decide the result, while notListed is only
// reported. `extra` is gathered apart from `out` because the verdict places it after the lines of
// the listed files.
typedef struct Verification {
    BOOL json;
    char folder[MAX_PATH];
    Listed* listed;
    size_t count;
    size_t changed, missing, unreadable, notListed;
    HCRYPTPROV provider;
    Text out;
    Text extra;  // the files not listed, as they are printed
} Verification;

// `folder`\`name` into `path` of MAX_PATH bytes; false, with nothing written, where it is longer.
static BOOL JoinPath(char* path, const char* folder, const char* name) {
    const size_t folderLength = strlen(folder);
    const size_t nameLength = strlen(name);
    if (folderLength + 1 + nameLength >= MAX_PATH) {
        return FALSE;
    }
    memcpy(path, folder, folderLength + 1);
    path[folderLength] = '\\';  // in place of the folder's terminator
    memcpy(path + folderLength + 1, name, nameLength + 1);
    return TRUE;
}

// Returns kUnusable so that RunVerify can return the call itself. With JSON the object goes to the
// standard output first; the plain line goes to the standard error either way.
static int VerifyError(const Verification* verification, const char* words) {
    Text out = {0};
    if (verification->json) {
        TextPut(&out, "{\"folder\": ");
        TextJson(&out, verification->folder, strlen(verification->folder));
        TextPut(&out, ", \"error\": ");
        TextJson(&out, words, strlen(words));
        TextPut(&out, ", \"passed\": false}\n");
        TextWrite(&out, STD_OUTPUT_HANDLE);
    }
    out.length = 0;
    TextFormat(&out, "pathlyn-probe: %s\n", words);
    TextWrite(&out, STD_ERROR_HANDLE);
    return kUnusable;
}

// The whole of a file of at most `most` bytes, terminated; null with `words` said otherwise.
static char* ReadSmallFile(const char* path, DWORD most, DWORD* length, Text* words) {
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        TextErrorWords(words, GetLastError());
        return NULL;
    }
    char* bytes = (char*)malloc((size_t)most + 2);
    DWORD read = 0;
    *length = 0;
    BOOL succeeded = bytes != NULL;
    // Each read asks for one byte beyond the limit, which tells a full file from one too large.
    // With `most` 10, a file of 10 bytes is read and then gives 0, the end; a file of 11 gives 11,
    // which stops the loop with `read` not 0.
    while (succeeded &&
           (succeeded = ReadFile(file, bytes + *length, most + 1 - *length, &read, NULL)) &&
           read != 0 && *length + read <= most) {
        *length += read;
    }
    // Taken before CloseHandle, which may change the last error.
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (!succeeded || read != 0) {
        if (succeeded) {
            TextFormat(words, "it is larger than %lu bytes", (unsigned long)most);
        } else {
            TextErrorWords(words, error);
        }
        free(bytes);
        return NULL;
    }
    bytes[*length] = '\0';
    return bytes;
}

// A name that stays in the folder: relative, no drive or stream (no colon), and no folder of it
// empty, "." or "..". Backslashes count as separators, as they do on Windows.
static BOOL StaysInside(const char* name) {
    if (strchr(name, ':') != NULL || *name == '/' || *name == '\\') {
        return FALSE;
    }
    for (const char* part = name;;) {
        const size_t length = strcspn(part, "/\\");
        // An empty part is found as a length of 0, which also refuses an empty name, "a//b" and
        // "a/", whose last part is empty. "bin/a.exe" passes with parts of 3 and 5 bytes.
        if (length == 0 || (part[0] == '.' && (length == 1 || (length == 2 && part[1] == '.')))) {
            return FALSE;
        }
        if (part[length] == '\0') {
            return TRUE;
        }
        part += length + 1;
    }
}

// Splits SHA256SUMS in place into its entries, "<64 hex digits> <space or *><name>" a line,
// CRLF or LF; false with the line's number and the fault said.
static BOOL ParseSums(Verification* verification, char* sums, DWORD length, Text* words) {
    // One more than the newlines, for a last line that has none, so there is an entry for each
    // line and the array never grows.
    size_t lines = 1;
    for (DWORD index = 0; index < length; ++index) {
        lines += sums[index] == '\n';
    }
    verification->listed = (Listed*)calloc(lines, sizeof(Listed));
    if (verification->listed == NULL) {
        ExitProcess(ERROR_OUTOFMEMORY);
    }
    char* line = sums;
    // A newline at the very end of the file starts no further line, but an empty line before that
    // is a line like the others and is refused as too short.
    for (size_t number = 1; line < sums + length; ++number) {
        char* end = memchr(line, '\n', (size_t)(sums + length - line));
        char* next = end != NULL ? end + 1 : sums + length;
        // A last line without a newline ends at sums + length, where ReadSmallFile has put its
        // terminator, so writing one there stays within the buffer.
        end = end != NULL ? end : sums + length;
        end -= end > line && end[-1] == '\r';
        *end = '\0';
        // The prefix is written anew for each line before its checks, so that a fault found in any
        // of them carries the right number; after the last line it is dropped.
        words->length = 0;
        TextFormat(words, "SHA256SUMS, line %lu: ", (unsigned long)number);
        Listed* entry = &verification->listed[verification->count];
        // The name starts at offset 66, after 64 digits, a space and the space or asterisk.
        const char* name = line + kDigestDigits + 2;
        // The length is tested first, so that the reads after it stay within the line; a line
        // needs 67 bytes for a name of one. A zero byte inside the line is refused because the
        // name is later read as a string and would end there.
        if ((size_t)(end - line) <= kDigestDigits + 2 || memchr(line, '\0', (size_t)(end - line)) ||
            !ParseHex(line, kDigestDigits, (char*)entry->digest) || line[kDigestDigits] != ' ' ||
            (line[kDigestDigits + 1] != ' ' && line[kDigestDigits + 1] != '*')) {
            TextPut(words,
                    "not a SHA-256 in 64 hexadecimal digits, a space, a space or *, and "
                    "a file name");
            return FALSE;
        }
        if (!StaysInside(name)) {
            TextPut(words, "the name \"");
            TextShown(words, name, strlen(name));
            TextPut(words,
                    "\" leaves the folder (.., an absolute path or a drive letter) or "
                    "has an empty part");
            return FALSE;
        }
        if (!JoinPath(entry->local, verification->folder, name)) {
            TextPut(words, "the name is longer than a path may be here");
            return FALSE;
        }
        entry->name = name;
        // Starts after the folder, so that only the name's slashes change. IsListed compares with
        // paths that FindNotListed joins with backslashes and would not match otherwise.
        for (char* at = entry->local + strlen(verification->folder); *at != '\0'; ++at) {
            *at = (char)(*at == '/' ? '\\' : *at);
        }
        // The entry counts only now that its digest, path and name have passed; a refused line
        // leaves the count as it was.
        ++verification->count;
        line = next;
    }
    words->length = 0;
    // A list of no files would have no faults and so would pass; it is an error instead.
    if (verification->count == 0) {
        TextPut(words, "SHA256SUMS lists no file");
        return FALSE;
    }
    return TRUE;
}

// The file's SHA-256, read in bounded chunks; 0, or the error that stopped it.
static DWORD HashFile(HCRYPTPROV provider, const char* path, BYTE* digest) {
    // Static to keep 64 KB off the stack, so two calls must not run at the same time.
    static BYTE chunk[kChunkBytes];
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return GetLastError();
    }
    HCRYPTHASH hash = 0;
    DWORD read = 0;
    DWORD size = kDigestBytes;
    BOOL succeeded = CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash);
    while (succeeded && (succeeded = ReadFile(file, chunk, sizeof chunk, &read, NULL)) &&
           read != 0) {
        succeeded = CryptHashData(hash, chunk, read, 0);
    }
    // The size is compared too, as a digest of another length would leave part of the 32 bytes
    // unset.
    succeeded =
        succeeded && CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0) && size == kDigestBytes;
    // A failure must not return 0, which CheckListed takes for a digest that is ready. Where the
    // system left no error, as with a wrong digest size, ERROR_READ_FAULT stands in. The value is
    // fixed before the clean-up calls below can change it.
    const DWORD error = succeeded ? 0 : GetLastError() != 0 ? GetLastError() : ERROR_READ_FAULT;
    if (hash != 0) {
        CryptDestroyHash(hash);
    }
    CloseHandle(file);
    return error;
}

// One file's line: its state in capitals for a fault ("CHANGED"), in JSON in small letters.
static void AddState(Verification* verification, const Listed* entry, const char* state,
                     const BYTE* found, DWORD error) {
    Text* out = &verification->out;
    // The first entry is known by its address and alone gets no comma before it, so the entries
    // must be added from listed[0] onwards.
    const BOOL first = entry == verification->listed;
    if (verification->json) {
        TextPut(out, first ? "\n  {\"name\": " : ",\n  {\"name\": ");
        TextJson(out, entry->name, strlen(entry->name));
        TextPut(out, ", \"state\": \"");
        for (const char* letter = state; *letter != '\0'; ++letter) {
            TextFormat(out, "%c", *letter >= 'A' && *letter <= 'Z' ? *letter | 0x20 : *letter);
        }
        TextPut(out, "\", \"expected\": \"");
        TextHex(out, (const char*)entry->digest, kDigestBytes);
        // A digest is a string in quotes but null stands without them, so the closing quote too is
        // added only for a digest.
        TextPut(out, found != NULL ? "\", \"found\": \"" : "\", \"found\": null");
        TextHex(out, (const char*)found, found != NULL ? kDigestBytes : 0);
        TextPut(out, found != NULL ? "\"" : "");
    } else {
        // Eleven columns hold the longest state, "UNREADABLE", and line the names up.
        TextFormat(out, "%-11s ", state);
        TextShown(out, entry->name, strlen(entry->name));
    }
    if (error != 0) {
        TextPut(out, verification->json ? ", \"error\": " : ": ");
        // The words are built in a buffer of their own because JSON needs them escaped as one
        // string.
        Text words = {0};
        TextErrorWords(&words, error);
        (verification->json ? TextJson : TextAdd)(out, words.bytes, words.length);
        free(words.bytes);
    }
    TextPut(out, verification->json ? "}" : "\n");
}

static void CheckListed(Verification* verification, const Listed* entry) {
    BYTE found[kDigestBytes];
    // The attributes come before the hash so that a folder of the listed name is reported as such,
    // with ERROR_DIRECTORY, and not by whatever error opening it would give.
    const DWORD attributes = GetFileAttributesA(entry->local);
    const DWORD error = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError()
                        : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                            ? ERROR_DIRECTORY
                            : HashFile(verification->provider, entry->local, found);
    // A folder missing on the way to the file gives ERROR_PATH_NOT_FOUND and counts as a missing
    // file too.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        ++verification->missing;
        AddState(verification, entry, "MISSING", NULL, 0);
    } else if (error != 0) {
        ++verification->unreadable;
        // `found` holds a digest only after HashFile gave 0, so this state and the missing one
        // pass null.
        AddState(verification, entry, "UNREADABLE", NULL, error);
    } else if (memcmp(found, entry->digest, kDigestBytes) != 0) {
        ++verification->changed;
        AddState(verification, entry, "CHANGED", found, 0);
    } else {
        AddState(verification, entry, "matches", found, 0);
    }
}

static BOOL IsListed(const Verification* verification, const char* path) {
    for (size_t index = 0; index < verification->count; ++index) {
        // The comparison ignores case, as Windows file names do, so a file that SHA256SUMS lists
        // as "Bin/A.dll" is found as bin\a.dll.
        if (lstrcmpiA(verification->listed[index].local, path) == 0) {
            return TRUE;
        }
    }
    return FALSE;
}

// Names each file under `folder` (a full path, of at most MAX_PATH - 1 bytes) that SHA256SUMS
// does not list; SHA256SUMS itself is not among them.
static void FindNotListed(Verification* verification, const char* folder, int depth) {
    char pattern[MAX_PATH];
    WIN32_FIND_DATAA found;
    HANDLE search =
        JoinPath(pattern, folder, "*") ? FindFirstFileA(pattern, &found) : INVALID_HANDLE_VALUE;
    for (BOOL more = search != INVALID_HANDLE_VALUE; more; more = FindNextFileA(search, &found)) {
        char path[MAX_PATH];
        // Without this test, "." would lead back into the same folder and ".." out of it.
        if (strcmp(found.cFileName, ".") == 0 || strcmp(found.cFileName, "..") == 0 ||
            !JoinPath(path, folder, found.cFileName)) {
            continue;
        }
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            // The limit also ends the descent where a junction leads back to a folder above it.
            if (depth < kDeepestFolder) {
                FindNotListed(verification, path, depth + 1);
            }
            continue;
        }
        // Cuts the folder and one backslash: with D:\p, the path D:\p\bin\x.dll becomes bin\x.dll.
        // `path` must have been joined from verification->folder for this to hold.
        const char* relative = path + strlen(verification->folder) + 1;
        // Only the SHA256SUMS at the top is left out; a file of that name in a folder below is
        // reported unless it is listed.
        if ((depth == 0 && lstrcmpiA(relative, kSumsName) == 0) || IsListed(verification, path)) {
            continue;
        }
        Text name = {0};
        for (const char* at = relative; *at != '\0'; ++at) {
            TextAdd(&name, *at == '\\' ? "/" : at, 1);
        }
        Text* extra = &verification->extra;
        if (verification->json) {
            // The count is raised after the name is written, so 0 here means the first name, which
            // takes no comma.
            TextPut(extra, verification->notListed != 0 ? ", " : "");
            TextJson(extra, name.bytes, name.length);
        } else {
            TextFormat(extra, "%-11s ", "not listed");
            TextShown(extra, name.bytes, name.length);
            TextPut(extra, "\n");
        }
        free(name.bytes);
        ++verification->notListed;
    }
    if (search != INVALID_HANDLE_VALUE) {
        FindClose(search);
    }
}

// The folder above the probe's own (the archive's, above bin\).
static BOOL ArchiveFolder(char* folder) {
    const DWORD length = GetModuleFileNameA(NULL, folder, MAX_PATH);
    // The first cut removes the file name and the second the folder: C:\p\bin\probe.exe becomes
    // C:\p\bin, then C:\p. For C:\probe.exe the second finds no backslash and the call fails. A
    // length of MAX_PATH means that the path was cut short, so it is refused.
    for (int cut = 0; cut < 2; ++cut) {
        char* slash = length != 0 && length < MAX_PATH ? strrchr(folder, '\\') : NULL;
        if (slash == NULL) {
            return FALSE;
        }
        *slash = '\0';
    }
    return TRUE;
}

// Closes the "files" array that RunVerify opened, so it runs after the last CheckListed and after
// FindNotListed has filled `extra`.
static void PrintVerdict(Verification* verification) {
    Text* out = &verification->out;
    const size_t failed = verification->changed + verification->missing + verification->unreadable;
    if (verification->json) {
        TextPut(out, "],\n \"notListed\": [");
        TextAdd(out, verification->extra.bytes, verification->extra.length);
        TextFormat(out, "],\n \"passed\": %s}\n", failed == 0 ? "true" : "false");
    } else {
        TextAdd(out, verification->extra.bytes, verification->extra.length);
        if (failed == 0) {
            TextFormat(out, "passed: the %lu files that SHA256SUMS lists match",
                       (unsigned long)verification->count);
        } else {
            TextFormat(out,
                       "FAILED: %lu changed, %lu missing, %lu unreadable, of the %lu files "
                       "that SHA256SUMS lists",
                       (unsigned long)verification->changed, (unsigned long)verification->missing,
                       (unsigned long)verification->unreadable, (unsigned long)verification->count);
        }
        // The bare newline takes no argument; the count passed with it is then ignored.
        TextFormat(out, verification->notListed != 0 ? "; %lu not listed\n" : "\n",
                   (unsigned long)verification->notListed);
    }
    TextWrite(out, STD_OUTPUT_HANDLE);
}

int RunVerify(const char* folder, BOOL json) {
    Verification verification = {0};
    verification.json = json;
    // Both calls fit the one test below: ArchiveFolder's result becomes 1 or 0, and
    // GetFullPathNameA gives 0 on failure or, where the buffer is too small, the size it needs,
    // which is at least MAX_PATH.
    const DWORD length = folder != NULL
                             ? GetFullPathNameA(folder, MAX_PATH, verification.folder, NULL)
                             : (DWORD)ArchiveFolder(verification.folder);
    if (length == 0 || length >= MAX_PATH) {
        Text said = {0};
        TextPut(&said, "cannot use the folder ");
        // 17 is the length of "above the probe's".
        TextShown(&said, folder != NULL ? folder : "above the probe's",
                  folder != NULL ? strlen(folder) : 17);
        TextPut(&said, ": the path is too long or invalid");
        // The buffer may hold no usable path after a failure, and VerifyError would print it in
        // the JSON.
        verification.folder[0] = '\0';
        return VerifyError(&verification, said.bytes);
    }
    for (size_t end = strlen(verification.folder);
         end > 3 && verification.folder[end - 1] == '\\';) {
        verification.folder[--end] = '\0';
    }
    Text words = {0};
    char sumsPath[MAX_PATH];
    DWORD sumsLength = 0;
    char* sums = NULL;
    if (!JoinPath(sumsPath, verification.folder, kSumsName)) {
        TextPut(&words, "the folder's path is too long");
    } else {
        sums = ReadSmallFile(sumsPath, kMostSumsBytes, &sumsLength, &words);
    }
    if (sums == NULL) {
        Text said = {0};
        TextPut(&said, "cannot read SHA256SUMS in ");
        TextShown(&said, verification.folder, strlen(verification.folder));
        TextPut(&said, ": ");
        TextAdd(&said, words.bytes, words.length);
        return VerifyError(&verification, said.bytes);
    }
    if (!ParseSums(&verification, sums, sumsLength, &words)) {
        free(verification.listed);
        free(sums);
        return VerifyError(&verification, words.bytes);
    }
    // A hash is made and dropped before a file is opened, so that a system without SHA-256 gives
    // one error and not an unreadable state for every listed file.
    HCRYPTHASH trial = 0;
    if (!CryptAcquireContextA(&verification.provider, NULL, NULL, PROV_RSA_AES,
                              CRYPT_VERIFYCONTEXT) ||
        !CryptCreateHash(verification.provider, CALG_SHA_256, 0, 0, &trial) ||
        !CryptDestroyHash(trial)) {
        Text said = {0};
        TextFormat(
            &said,
            "the system's cryptographic provider has no SHA-256 (PROV_RSA_AES, from XP SP3 on): "
            "error 0x%08lX",
            (unsigned long)GetLastError());
        free(verification.listed);
        free(sums);
        return VerifyError(&verification, said.bytes);
    }
    Text* out = &verification.out;
    TextPut(out, json ? "{\"folder\": " : "folder      ");
    (json ? TextJson : TextShown)(out, verification.folder, strlen(verification.folder));
    TextPut(out, json ? ",\n \"files\": [" : "\n");
    for (size_t index = 0; index < verification.count; ++index) {
        CheckListed(&verification, &verification.listed[index]);
    }
    // The hashes are destroyed in HashFile by now, and the search for files not listed needs no
    // provider.
    CryptReleaseContext(verification.provider, 0);
    FindNotListed(&verification, verification.folder, 0);
    PrintVerdict(&verification);
    // Freed after the verdict, as FindNotListed reads the entries and their names lie in `sums`.
    free(verification.listed);
    free(sums);
    return verification.changed + verification.missing + verification.unreadable == 0 ? kPassed
                                                                                      : kFailed;
}

// The options may stand in any order. Without a folder, null goes to RunVerify, which then takes
// the one above the probe's. A second folder or another argument that starts with a hyphen is
// refused before any file is touched, so a folder named -x must be given as .\-x.
int RunVerifyCommand(int argc, char** argv) {
    BOOL json = FALSE;
    const char* folder = NULL;
    for (int index = 1; index < argc; ++index) {
        const char* argument = argv[index];
        if (strcmp(argument, "--json") == 0) {
            json = TRUE;
        } else if (strcmp(argument, "--verify") == 0) {
            continue;
        } else if (argument[0] == '-' || folder != NULL) {
            Text out = {0};
            TextPut(&out, "pathlyn-probe: --verify takes --json and one folder, not ");
            TextShown(&out, argument, strlen(argument));
            TextPut(&out, " (see --help)\n");
            TextWrite(&out, STD_ERROR_HANDLE);
            return kBadUsage;
        } else {
            folder = argument;
        }
    }
    return RunVerify(folder, json);
}
