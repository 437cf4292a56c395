// meshtext: turns one binary mesh file into OBJ text beside it (the input name plus ".obj").

#include "common/exit_status.h"
#include "common/program_info.h"
#include "common/replacing_file.h"
#include "common/temporary_files.h"
#include "meshtext/mesh_text.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace {

constexpr const char* Help =
    "usage: meshtext output00.bobj\n"
    "       meshtext --help | -h | --version\n"
    "\n"
    "Writes the binary mesh file as OBJ text under its name plus .obj: a line v x y z\n"
    "per vertex record and f a b c per triangle record, references copied unchanged\n"
    "(negative, counted back from the latest vertex). Prints finished.\n";

} // namespace

namespace {

int convertFromCommandLine(int argc, char** argv) {
    if (answerInfoRequest(argc, argv, "meshtext", Help)) {
        return ExitSuccess;
    }
    if (argc < 2) {
        return ExitSuccess; // no input named: nothing to do, nothing created
    }
    const std::string inputName = argv[1];
    const std::string outputName = inputName + ".obj";

    std::ifstream input(inputName, std::ios::binary);
    if (!input.is_open()) {
        std::fprintf(stderr, "meshtext: input file %s cannot be opened; nothing was converted\n",
                     inputName.c_str());
        return ExitFailed;
    }
    // The output appears under its name only once it is completely written, so a failed
    // conversion never replaces an earlier one.
    ReplacingFile output(outputName);
    if (!output.openOrReport(std::cerr, "meshtext", true)) {
        return ExitFailed;
    }

    const MeshTextResult result = convertMeshRecords(input, output.stream());
    const long long stopOffset = static_cast<long long>(result.recordsConverted) * MeshRecordBytes;
    switch (result.end) {
    case MeshTextEnd::ReadFailure:
        // What follows the failed read is unknown, so the conversion is incomplete: drop it.
        std::fprintf(stderr,
                     "meshtext: reading %s failed at byte offset %lld; %s was not written\n",
                     inputName.c_str(), stopOffset, outputName.c_str());
        return ExitFailed;
    case MeshTextEnd::WriteFailure:
    case MeshTextEnd::CutRecord:
    case MeshTextEnd::EndOfFile:
        break;
    }
    // A failed write has left the stream failed; the commit then reports it with its cause.
    if (!output.commitOrReport(std::cerr, "meshtext")) {
        return ExitFailed;
    }
    if (result.end == MeshTextEnd::CutRecord) {
        // The file itself ends there, so the complete records are all it holds: they are kept
        // (each face line refers only to vertex lines before it), and the status says the
        // file was cut.
        std::fprintf(stderr,
                     "meshtext: %s is cut short: the record at byte offset %lld has only %d of %d "
                     "bytes and was not converted; the %lld complete records before it were "
                     "written to %s\n",
                     inputName.c_str(), stopOffset, static_cast<int>(result.cutRecordBytes),
                     MeshRecordBytes, static_cast<long long>(result.recordsConverted),
                     outputName.c_str());
    }
    std::printf("finished\n");
    return result.end == MeshTextEnd::CutRecord ? ExitFailed : ExitSuccess;
}

} // namespace

int main(int argc, char** argv) {
    return runWithTemporaryFileCleanup("meshtext", convertFromCommandLine, argc, argv);
}
