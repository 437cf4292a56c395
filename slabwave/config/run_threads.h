// The threads a run shares its work over.
#pragma once

#include "common/work_threads.h"

// Set up by the driver for the length of one run; null, or a single thread, keeps all work on
// the calling thread in the one-thread order. Whatever their number, the output is the same.
inline WorkThreads* runThreads = nullptr;

// Whether there are threads to share work over.
inline bool hasRunThreads() {
    return runThreads != nullptr && runThreads->count() > 1;
}
