/*
 * Tells where an export of a loaded module sends its calls, by decoding its machine code or,
 * failing that, by comparing answers. ReadBinding goes from the export's address to its code and
 * from there to the slot and its value; a step that fails leads to ByAnswers. That runs the export
 * and the system's function on one telling path, and turns to the fallback's model when they
 * disagree or the system lacks the function. DescribeAddress names a system target in both cases.
 */
#include "binding_reader.h"

#include <cstdio>
#include <cstring>

#include "fallback_model.h"
#include "image_view.h"

namespace {

constexpr char kFallback[] = "fallback";

// The slot that the export's code at `rva` loads, if the code is `mov eax, [slot]`,
// `test eax, eax`, `jz` (short or near) and `jmp eax`.
bool SlotOf(const ImageView& image, DWORD rva, DWORD& slot) {
    // Fifteen bytes hold the longer form: 5 for the load, 2 for the test, 6 for a near `jz` and 2
    // for the jump. With a short `jz` the code takes 11, but all 15 are still read.
    BYTE code[15] = {};
    if (!image.Read(rva, code)) {
        return false;
    }
    if (code[0] != 0xA1 || code[5] != 0x85 || code[6] != 0xC0) {
        return false;
    }
    // The operand is the slot's absolute address, not an RVA, so ReadBinding passes it through
    // RvaOf before reading the slot.
    std::memcpy(&slot, code + 1, sizeof slot);
    // A short `jz` fills bytes 7 and 8, which puts the jump at 9; a near one fills 7 to 12 and
    // puts it at 13.
    if (code[7] == 0x74) {
        return code[9] == 0xFF && code[10] == 0xE0;
    }
    return code[7] == 0x0F && code[8] == 0x84 && code[13] == 0xFF && code[14] == 0xE0;
}

// The path each function answers differently with the system library and with the fallback.
const char* const kTellingPaths[kPathFunctionCount] = {
    "dir.d\\file",       // the system finds no extension in a directory's name
    "C:file.txt",        // the system steps over a drive
    "\\\\srv\\share",    // the system knows UNC paths
    "dir.d\\file",       // as for the extension
    "C:\\dir\\file.txt"  // the system keeps the root's backslash
};

// An answer as text that is equal exactly when the answers are.
std::string Answer(const PathFunctions& functions, PathFunction function) {
    char buffer[MAX_PATH] = {};
    std::strcpy(buffer, kTellingPaths[function]);
    switch (function) {
    case kFindExtension: {
        const char* result = functions.pfnPathFindExtensionA(buffer);
        // An offset can be compared between calls and with the model, which share no buffer. In
        // `dir.d\file` the full stop is at 3 and the terminator at 10.
        return result == nullptr ? "null" : std::to_string(result - buffer);
    }
    case kFindFileName: {
        const char* result = functions.pfnPathFindFileNameA(buffer);
        return result == nullptr ? "null" : std::to_string(result - buffer);
    }
    case kIsUnc:
        return std::to_string(functions.pfnPathIsUNCA(buffer) != FALSE);
    case kRemoveExtension:
        functions.pfnPathRemoveExtensionA(buffer);
        return buffer;
    default:
        // The outer `+` reads the buffer only after the call has returned, so the text holds both
        // the result and the path left behind.
        return std::to_string(functions.pfnPathStripToRootA(buffer)) + " " + buffer;
    }
}

std::string ModelAnswer(PathFunction function) {
    CPINFO info{};
    const UINT codePage = GetACP();
    const BOOL infoResult = GetCPInfo(codePage, &info);
    const ModelCodePage page =
        ExpectedCodePage(codePage, IsValidCodePage(codePage), infoResult, info);
    const char* path = kTellingPaths[function];
    switch (function) {
    case kFindExtension:
        return std::to_string(ModelFindExtension(page, path));
    case kFindFileName:
        return std::to_string(ModelFindFileName(page, path));
    case kIsUnc:
        // Must be spelled as Answer spells FALSE, since ByAnswers compares the two texts.
        return "0";
    case kRemoveExtension:
        return ModelRemoveExtension(page, path);
    default: {
        std::string after;
        return std::to_string(ModelStripToRoot(page, path, after)) + " " + after;
    }
    }
}

Binding ByAnswers(PathFunction function, const PathFunctions& exports,
                  const PathFunctions& system) {
    Binding binding;
    binding.byAnswers = true;
    const std::string answer = Answer(exports, function);
    // The null test comes first because Answer calls through the pointer.
    if (AddressOf(system, function) != nullptr && answer == Answer(system, function)) {
        binding.where = DescribeAddress(AddressOf(system, function));
    } else if (answer == ModelAnswer(function)) {
        binding.where = kFallback;
    } else {
        binding.where = "neither the system library nor the fallback";
    }
    return binding;
}

}  // namespace

const void* AddressOf(const PathFunctions& functions, PathFunction function) {
    switch (function) {
    case kFindExtension:
        return reinterpret_cast<const void*>(functions.pfnPathFindExtensionA);
    case kFindFileName:
        return reinterpret_cast<const void*>(functions.pfnPathFindFileNameA);
    case kIsUnc:
        return reinterpret_cast<const void*>(functions.pfnPathIsUNCA);
    case kRemoveExtension:
        return reinterpret_cast<const void*>(functions.pfnPathRemoveExtensionA);
    default:
        return reinterpret_cast<const void*>(functions.pfnPathStripToRootA);
    }
}

std::string DescribeAddress(const void* address) {
    char text[64];
    MEMORY_BASIC_INFORMATION region{};
    // The order matters: `region` is filled by VirtualQuery before its fields are tested. An image
    // mapping's allocation base serves below as the module handle.
    if (address == nullptr ||
        VirtualQuery(address, &region, sizeof region) != sizeof region ||
        region.State != MEM_COMMIT || region.Type != MEM_IMAGE) {
        std::snprintf(text, sizeof text, "0x%08lX (in no module)",
                      static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(address)));
        return text;
    }
    const auto module = static_cast<HMODULE>(region.AllocationBase);
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
    // A name that does not fit returns the buffer's full size, so a length of MAX_PATH counts as a
    // failure.
    std::string where = length != 0 && length < MAX_PATH ? std::string(path, length)
                                                         : std::string("a module");
    const ImageView image(module);
    DWORD rva = 0;
    if (!image.RvaOf(address, rva)) {
        std::snprintf(text, sizeof text, " at 0x%08lX",
                      static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(address)));
        return where + text;
    }
    if (const char* name = image.ExportNameAt(rva)) {
        return where + "!" + name;
    }
    std::snprintf(text, sizeof text, "+0x%lX", static_cast<unsigned long>(rva));
    return where + text;
}

Binding ReadBinding(HMODULE module, PathFunction function, const PathFunctions& exports,
                    const PathFunctions& system) {
    const ImageView image(module);
    DWORD codeRva = 0;
    DWORD slotAddress = 0;
    DWORD slotRva = 0;
    DWORD target = 0;
    // Each step needs the value that the one before it stored, and `||` stops at the first
    // failure.
    if (!image.RvaOf(AddressOf(exports, function), codeRva) ||
        !SlotOf(image, codeRva, slotAddress) ||
        !image.RvaOf(reinterpret_cast<const void*>(static_cast<ULONG_PTR>(slotAddress)), slotRva) ||
        !image.Read(slotRva, target)) {
        return ByAnswers(function, exports, system);
    }
    Binding binding;
    binding.where =
        target == 0 ? kFallback
                    : DescribeAddress(reinterpret_cast<const void*>(static_cast<ULONG_PTR>(target)));
    return binding;
}
