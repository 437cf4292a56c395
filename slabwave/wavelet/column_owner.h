// Which thread owns a node when the coefficient accumulation is shared out: nodes are owned by
// their column (x and y cell at their depth), so that every node has one owner, which adds the
// node's terms in the order of the points.
#pragma once

#include <cstdint>

// Columns of one depth, numbered x * 2^depth + y, split into groupCount contiguous runs of
// nearly equal length; run g is group g, whose nodes one thread at a time adds into. Columns
// outside the grid count as the nearest one inside it. Depths up to 24 with up to 1024 groups
// stay within 64-bit products.
struct ColumnOwner {
    int32_t depth = 0;
    int groupCount = 1;

    int ownerOf(int64_t x, int64_t y) const {
        const int64_t last = (int64_t{1} << depth) - 1;
        x = x < 0 ? 0 : (x > last ? last : x);
        y = y < 0 ? 0 : (y > last ? last : y);
        const auto column = static_cast<uint64_t>((x << depth) + y);
        return static_cast<int>((column * static_cast<uint64_t>(groupCount)) >> (2 * depth));
    }
};

// Groups of columns (and parts of a batch) for threadCount threads: several per thread, so
// that threads which finish early take over the work of those held back.
inline int columnGroupsFor(int threadCount) {
    const int groups = 4 * threadCount;
    return groups < 1024 ? groups : 1024;
}
