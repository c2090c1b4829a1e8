// A test program that goes wrong in the ways a run must never pass on, one per argument: a fault
// in a test after others have passed, the same with no handler of the program's own (the
// prefix's, with the crash debugger off), a fault after the last test as the program ends, an
// exit with 0 before the tests are done, and calls through StackChecked of callees that break
// the calling convention (misbehaving_callees.S).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

#include "wine_test_support.h"

extern "C" {
LPSTR WINAPI ChangesSavedRegister(LPCSTR path);
LPSTR WINAPI MovesTheStack(LPCSTR path);
LPSTR WINAPI WritesTheCallersStack(LPCSTR path);
}

namespace {

const char* g_mode = "";

void ReadNull() {
    volatile const char* nowhere = nullptr;
    static_cast<void>(*nowhere);
}

TEST(Harness, PassesFirst) {
    EXPECT_EQ(1 + 1, 2);
}

TEST(Harness, GoesWrong) {
    if (std::strcmp(g_mode, "fault-in-test") == 0) {
        ReadNull();
    }
    if (std::strcmp(g_mode, "fault-unhandled") == 0) {
        SetUnhandledExceptionFilter(nullptr);
        ReadNull();
    }
    if (std::strcmp(g_mode, "exit-early") == 0) {
        ExitProcess(0);
    }
    if (std::strcmp(g_mode, "changes-saved-register") == 0) {
        StackChecked(ChangesSavedRegister, "a");
    }
    if (std::strcmp(g_mode, "moves-the-stack") == 0) {
        StackChecked(MovesTheStack, "a");
    }
    if (std::strcmp(g_mode, "writes-the-callers-stack") == 0) {
        StackChecked(WritesTheCallersStack, "a");
    }
}

}  // namespace

int main(int argc, char** argv) {
    InitTestProgram(&argc, argv);
    g_mode = argc == 2 ? argv[1] : "";
    const int result = RunTestProgram();
    if (std::strcmp(g_mode, "fault-at-exit") == 0) {
        ReadNull();
    }
    return result;
}
