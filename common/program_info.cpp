// The answers every program of the suite gives to --help, -h and --version.
#include "common/program_info.h"

#include <cstdio>
#include <cstring>

const char* suiteVersion() {
    return SUITE_VERSION;
}

InfoRequest infoRequest(int argc, char** argv) {
    // The program name counts too, so 2 means exactly one argument: "--help x" gives 3 and is
    // None.
    if (argc != 2) {
        return InfoRequest::None;
    }
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        return InfoRequest::Help;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        return InfoRequest::Version;
    }
    return InfoRequest::None;
}

void lineBufferStandardOutput() {
    // Call this before anything is printed: setvbuf may be used only before other operations on
    // the stream. The null pointer leaves the buffer to the library.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

bool answerInfoRequest(int argc, char** argv, const char* programName, const char* helpText) {
    switch (infoRequest(argc, argv)) {
    case InfoRequest::Help:
        std::fputs(helpText, stdout);
        return true;
    case InfoRequest::Version:
        std::printf("%s %s\n", programName, suiteVersion());
        return true;
    // Falls through to false, so the caller goes on with its ordinary work.
    case InfoRequest::None:
        break;
    }
    return false;
}
