// The answers every program of the suite gives to --help, -h and --version.
#pragma once

// The suite's version, the same for every program.
const char* suiteVersion();

// What a command line asks for when it is nothing but a request for information.
enum class InfoRequest { None, Help, Version };

// Help for "--help" or "-h", Version for "--version", each only as the one argument; any other
// command line (more arguments, or another word) is None and keeps its ordinary meaning.
InfoRequest infoRequest(int argc, char** argv);

// Makes standard output line-buffered even into a file or a pipe, so that whoever follows the
// program's messages (reconstruct shows them as progress) sees each line as it is printed.
void lineBufferStandardOutput();

// Prints helpText, or "programName version", to standard output when the command line is an
// information request and returns true (the program then ends with status 0); otherwise prints
// nothing and returns false.
bool answerInfoRequest(int argc, char** argv, const char* programName, const char* helpText);
