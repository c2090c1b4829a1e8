// The counter's own loader of a PE32 i386 DLL: maps its sections, applies its base relocations
// where it cannot have its preferred base, binds its imports to the counter's stand-ins and
// finds its exports. The file is untrusted: every offset it gives is checked before it is
// followed, and any fault is a message, never a read or write outside the file or the image.
#pragma once

#include <stdbool.h>
#include <stdint.h>

typedef struct PeImage {
    uint8_t* base;
    uint32_t size;
    uint32_t preferredBase;
    uint32_t entryPoint;  // relative to base
    uint32_t exportDirectory;
    uint32_t exportDirectorySize;
    uint32_t importDirectory;
    uint32_t importDirectorySize;
} PeImage;

// Where an import is bound, or null when the counter has no stand-in for it.
typedef void* (*ImportResolver)(const char* library, const char* function);

// Each returns null on success, or a message saying what is wrong with the file. `elsewhere`
// keeps the module from its preferred base.
const char* MapPeImage(const uint8_t* file, uint32_t fileSize, bool elsewhere, PeImage* image);
const char* BindPeImports(const PeImage* image, ImportResolver resolve, const char** missing);
const char* FindPeExport(const PeImage* image, const char* name, void** address);
