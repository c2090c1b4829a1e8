// Uses pathlyn through its header and import library: the five functions are called like any
// other function of the system, and pathlyn.dll answers each call.
#include <pathlyn.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : "C:\\Users\\ada\\notes.txt";

    std::printf("path           %s\n", path);
    std::printf("file name      %s\n", PathFindFileNameA(path));
    std::printf("extension      %s\n", PathFindExtensionA(path));
    std::printf("UNC            %s\n", PathIsUNCA(path) ? "yes" : "no");

    char buffer[MAX_PATH];
    if (std::strlen(path) >= sizeof buffer) {
        std::fprintf(stderr, "link_time: the path is longer than MAX_PATH\n");
        return 2;
    }
    std::strcpy(buffer, path);
    PathRemoveExtensionA(buffer);
    std::printf("no extension   %s\n", buffer);

    std::strcpy(buffer, path);
    const BOOL stripped = PathStripToRootA(buffer);
    std::printf("root           %s (%s)\n", buffer, stripped ? "stripped" : "no root");
    return 0;
}
