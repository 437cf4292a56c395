// Where each part's items of each range begin, when the parts count their items per range on
// their own threads and the items are then laid out range by range, each range's parts in order.
#pragma once

#include <cstddef>
#include <cstdint>

// counts holds parts rows of ranges counts each (counts[part * ranges + range]); each count is
// replaced by the position where that part's items of that range begin. rangeStarts[range]
// receives where the range begins and rangeStarts[ranges] the number of items, so rangeStarts
// holds ranges + 1 values. Returns that number.
inline int64_t startPartsByRange(int64_t* counts, size_t parts, size_t ranges,
                                 int64_t* rangeStarts) {
    int64_t at = 0;
    for (size_t range = 0; range < ranges; ++range) {
        rangeStarts[range] = at;
        for (size_t part = 0; part < parts; ++part) {
            int64_t& slot = counts[part * ranges + range];
            const int64_t held = slot;
            slot = at;
            at += held;
        }
    }
    rangeStarts[ranges] = at;
    return at;
}
