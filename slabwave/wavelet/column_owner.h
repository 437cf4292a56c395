// Which thread owns a node when the coefficient accumulation is shared out: nodes are owned by
// their column (x and y cell at their depth), so that every node has one owner, which adds the
// node's terms in the order of the points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

// Groups of columns (and parts of a batch) for threadCount threads: two per thread, so that
// threads which finish early take over work of those held back, while a Daubechies-4 term,
// whose samples every group it reaches takes again, reaches few groups.
inline int columnGroupsFor(int threadCount) {
    const int groups = 2 * threadCount;
    return groups < 1024 ? groups : 1024;
}

// The places of one part's terms sorted by column group, keeping their order within a group:
// after sortByGroup, group g's places are places[offsets[g]] to places[offsets[g + 1] - 1].
// Flat arrays, so that a batch's memory stays that of its terms whatever the groups hold.
struct GroupedPlaces {
    std::vector<uint64_t> entries; // in the order added: the group in the upper half, the place
    std::vector<uint32_t> places;
    std::vector<uint32_t> offsets; // while adding, offsets[g + 1] counts group g's entries
    std::vector<uint32_t> fill;    // scratch of the sort

    void clear(size_t groups) {
        entries.clear();
        offsets.assign(groups + 1, 0);
    }

    void add(int group, uint32_t place) {
        entries.push_back(uint64_t{static_cast<uint32_t>(group)} << 32 | place);
        ++offsets[static_cast<size_t>(group) + 1];
    }

    // A counting sort by group, stable: the counts were taken while adding.
    void sortByGroup() {
        const size_t groups = offsets.size() - 1;
        for (size_t g = 0; g < groups; ++g) {
            offsets[g + 1] += offsets[g];
        }
        places.resize(entries.size());
        fill.assign(offsets.begin(), offsets.end() - 1);
        for (const uint64_t entry : entries) {
            places[fill[entry >> 32]++] = static_cast<uint32_t>(entry);
        }
    }
};
