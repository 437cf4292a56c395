// Sorting point records by ascending position z, in place.
#pragma once

#include "common/point_file.h"
#include "common/work_threads.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>

// Sort key of a z value: an unsigned integer whose order is the order of the floats for every
// number, infinities included, with -0 and +0 given the same key (they compare equal as floats).
// Every value that is not a number gets the largest key, 0xFFFFFFFF, above +infinity, so such
// records sort to the end. The order is total, which a float comparison with NaN is not.
inline uint32_t zOrderKey(float z) {
    if (z != z) {
        return 0xFFFFFFFFu;
    }
    // Adding +0 turns -0 into +0 and leaves every other value as it is.
    const uint32_t bits = std::bit_cast<uint32_t>(z + 0.0f);
    // Negative floats: larger magnitude is smaller, so all bits flip. Positive floats: setting
    // the sign bit puts them above every negative one.
    return (bits & 0x80000000u) != 0 ? ~bits : (bits | 0x80000000u);
}

// Sorts records[0, n) by ascending zOrderKey of position z, in place (a few KiB of stack beyond
// the records), unstably: records of equal key end up in no particular order. Ordinary z values
// come out non-decreasing; NaN z values come last. An in-place radix sort on the 32-bit key.
// With threads (null: the calling thread alone) the work is shared out and the records end in
// exactly the order one thread leaves them in.
//
// While a sort shared out over threads runs, it may call onSortedFront(k), from any of its
// threads and from several at once, to say that records [0, k) are in their final order and will
// not be touched again. Calls from different threads may arrive out of order, so a smaller k
// can follow a larger one. The caller may read those records (and only those) while the sort
// goes on. Some sorts never call it: all records are final when sortByZ returns.
using SortedFrontNotice = std::function<void(size_t)>;
void sortByZ(PointRecord* records, size_t n, WorkThreads* threads = nullptr,
             const SortedFrontNotice& onSortedFront = {});
