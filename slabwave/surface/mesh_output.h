// The binary mesh files of a run: "output00.bobj", then "output01.bobj", ... once a file has
// grown beyond MaxMeshFileBytes at a slab boundary. Every file is written under a temporary
// name beside its final one (created exclusively, removed on interruption); the run publishes all
// of them together when it has succeeded (finishMeshOutput), so a failed run never replaces the
// files of an earlier one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

inline constexpr int64_t MaxMeshFileBytes = 314572800; // 300 MiB

// The file the surface stage writes to; null until the first slab (and with to_file off).
std::FILE* currentMeshFile();

// Before a slab's output: opens "output00.bobj" if no file is open, or moves on to the next
// numbered file if the current one is longer than MaxMeshFileBytes. Marks the run failed
// (message on standard error) when a file cannot be created.
void prepareMeshFileForSlab();

// Appends bytes to the current file as one write. Marks the run failed when it cannot.
void writeMeshBytes(const unsigned char* bytes, size_t count);

// After the last slab: closes the current file (it stays unpublished).
void closeMeshFile();

// At the end of the run: with publish, renames every file written under its final name
// (marking the run failed if a close or rename fails), then removes the higher-numbered files an
// earlier run left in the working directory (a line on standard error names each), so that
// exactly this run's files remain; otherwise removes them all.
void finishMeshOutput(bool publish);

// The name of the n-th output file: "output00.bobj" for 0, "output%02d.bobj" after.
std::string meshFileName(int32_t number);

// Forgets all output state (for repeated runs in one process).
void resetMeshOutput();
