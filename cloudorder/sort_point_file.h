// One cloudorder run: split the input into sorted chunks, merge them into the output, report.
#pragma once

#include <cstdint>
#include <string>

// Turns the point stream file inputName onto its longest axis and sorts it by ascending z into
// outputName (which may be inputName, or another name of the same file: the input is read and
// closed before the output is replaced, and an input with bytes after its counted records is
// then refused, since the rewrite would drop them). Splits into chunk files of at most
// maxChunkPoints records in the working directory, merges them, removes them, and prints "Sorting
// complete\n" and "Time taken: %fs\n" (steady clock, milliseconds / 1000, from the start of the
// split to the end of the merge). Returns false after a failure, which has been reported on
// standard error: then outputName is left as it was and no chunk file remains.
//
// The global shift travels along: the input's side file (coordinate_shift.h; zero without one)
// is turned with the cloud and written as the output's side file just before the output is
// renamed into place (an output with the zero shift gets none, and a stale one is removed after
// the output is in place), and
// "global shift, turned with the cloud: X Y Z" follows "Sorting complete" when it is not zero.
// A side file that is broken or belongs to another point file stops the run before the split.
//
// threadCount threads share the work (1: the calling thread alone); the output is the same bytes
// whatever their number.
bool sortPointFile(const std::string& inputName, const std::string& outputName,
                   int32_t maxChunkPoints, int threadCount = 1);
