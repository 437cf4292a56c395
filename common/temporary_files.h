// Temporary files: their names, their exclusive creation, and the registry that removes the ones
// still unpublished when a program is interrupted (TERM, INT, HUP), exits early or runs out of
// memory.
#pragma once

#include <string>

// Longest file name (one path component) a temporary name may have.
inline constexpr size_t MaxFileNameBytes = 255;

// Random characters that make a temporary name unique.
inline constexpr size_t TemporaryUniqueChars = 6;

// The name rule for a file written beside finalName before it replaces it: the same directory
// and finalName's file name followed by ".partial-" (and then, when created, the unique
// characters). When that would make the file name longer than MaxFileNameBytes, the final
// file name is shortened (never inside a UTF-8 character) so that the whole name fits.
std::string temporaryPrefixFor(const std::string& finalName);

// Creates a new file named prefix + TemporaryUniqueChars random letters and digits + suffix,
// write only, with exclusive creation that never follows a symbolic link: a name already taken
// (by a file, a link, another run) is never opened; another name is drawn instead. The file is
// registered (registerTemporaryFile) before this returns. Returns the open descriptor and sets
// name, or -1 with errno set when no file could be created.
int createExclusiveFile(const std::string& prefix, const std::string& suffix, std::string& name);

// Adds a name to the registry of files to remove on interruption; false when the registry is
// full or the name too long for it (the file is then only removed by its owner).
bool registerTemporaryFile(const std::string& name);
// Takes a name out of the registry (after the file was published under its final name or
// removed). Names not registered are ignored.
void unregisterTemporaryFile(const std::string& name);
// Removes every registered file and empties the registry. Async-signal-safe.
void removeTemporaryFiles();

// For a program's start: TERM, INT and HUP remove the registered files and then end the program
// as the signal would have (signals that were ignored when the program started stay ignored);
// SIGXFSZ is ignored, so that a write beyond a file-size limit fails like any other write and is
// reported; and the registered files are removed at exit.
void installTemporaryFileCleanup();

// Ends the program for lack of memory, safely from any thread while others run: the first
// thread to get here calls report(context) (which prints on standard error without allocating),
// removes the registered files, flushes standard output and ends the process with
// ExitOutOfMemory at once, without the exit handlers and destructors that std::exit would run
// under the other threads' feet; any other thread blocks here until then.
[[noreturn]] void stopForLackOfMemory(void (*report)(const void* context), const void* context);

// Runs a program's main body with the clean-up installed. A failed allocation (operator new,
// on any thread) stops the program through stopForLackOfMemory with "<program>: out of
// memory; ..." on standard error; a std::bad_alloc thrown in the body ends it the same way.
int runWithTemporaryFileCleanup(const char* program, int (*body)(int, char**), int argc,
                                char** argv);
