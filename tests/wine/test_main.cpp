// The main of the test programs that need nothing of their own before their tests run.
#include "test_program.h"

int main(int argc, char** argv) {
    InitTestProgram(&argc, argv);
    return RunTestProgram();
}
