#include "common/program_info.h"
#include "slabwave/pipeline/driver.h"

int main(int argc, char** argv) {
    lineBufferStandardOutput();
    return runProgram(argc, argv);
}
