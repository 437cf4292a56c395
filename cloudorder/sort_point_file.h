// One cloudorder run: split the input into sorted chunks, merge them into the output, report.
#pragma once

#include <cstdint>
#include <string>

// Turns the point stream file inputName onto its longest axis and sorts it by ascending z into
// outputName (which may be inputName: the input is read and closed before the output is
// replaced). Splits into chunk files of at most maxChunkPoints records in the working directory,
// merges them, removes them, and prints "Sorting complete\n" and "Time taken: %fs\n" (steady
// clock, milliseconds / 1000, from the start of the split to the end of the merge). Returns false
// after a failure, which has been reported on standard error: then outputName is left as it was
// and no chunk file remains.
bool sortPointFile(const std::string& inputName, const std::string& outputName,
                   int32_t maxChunkPoints);
