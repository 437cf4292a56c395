// Runs a built program as a child process in a given directory and captures what it printed.
#pragma once

#include <string>
#include <vector>

struct ProgramResult {
    int exitStatus = -1; // exit status, or 128 + signal number when the program was killed
    std::string standardOutput;
    std::string standardError;
};

// Runs program with arguments (argument 0 is added) in directory, standard input from
// /dev/null unless input is given (then fed through a file). Waits for it to end. A positive
// fileSizeLimitBytes limits the size of every file the program writes (as a full disk would
// stop it, but with the error "File too large").
ProgramResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& directory, const std::string* input = nullptr,
                         long long fileSizeLimitBytes = 0);

// Starts program with arguments in directory without waiting for it, standard input from
// /dev/null, standard output and error both to the file outputPath. Returns its process id.
int startProgram(const std::string& program, const std::vector<std::string>& arguments,
                 const std::string& directory, const std::string& outputPath);

// Waits up to the given seconds for a started program to end and returns its status as
// ProgramResult gives it, or -1 when it still ran (it is then killed).
int waitForProgram(int processId, int seconds);

// Absolute path of a program built by this build (meshcloud, cloudorder, meshtext, meshgen, ...).
// A test that runs one also lists it with add_dependencies, so it is built first.
std::string programPath(const std::string& name);

// Makes an empty directory of that name under the current directory (removing an old one)
// and returns its absolute path.
std::string freshDirectory(const std::string& name);

// Names of the entries of a directory, sorted and joined by the separator ("" when empty).
std::string directoryListing(const std::string& directory, const std::string& separator = " ");

// Whole contents of a file (binary), or empty when it cannot be read.
std::string readFileBytes(const std::string& path);

// Writes bytes to a file, replacing it.
void writeFileBytes(const std::string& path, const std::string& bytes);

// The text with every chunk file name of cloudorder ("tmp_chunk_00000_" + six letters or digits
// + ".dat", unique per run) written without its unique part ("tmp_chunk_00000.dat"), so that a
// transcript can be compared with a fixed one.
std::string withPlainChunkNames(const std::string& text);
