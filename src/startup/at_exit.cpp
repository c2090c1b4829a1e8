#include "startup/at_exit.h"

namespace {

using AtExitFunction = void (*)();

// The compiler registers one destructor per static object that has one, and the module has one
// such object, so this fixed list cannot fill up; a full list would refuse the entry, as a
// runtime out of memory would.
constexpr int kAtExitCapacity = 8;

AtExitFunction g_atExitList[kAtExitCapacity];
int g_atExitCount;

}  // namespace

void PrepareAtExitList() {
    g_atExitCount = 0;
}

void RunAtExitList() {
    while (g_atExitCount > 0) {
        const AtExitFunction function = g_atExitList[--g_atExitCount];
        function();
    }
}

// The compiler's static initialisers register destructors here.
extern "C" int atexit(AtExitFunction function) {
    if (g_atExitCount == kAtExitCapacity) {
        return -1;
    }
    g_atExitList[g_atExitCount++] = function;
    return 0;
}
