#include "cloudorder/z_sort.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace {

// Below this many records a range is sorted by insertion; a radix pass costs more.
constexpr size_t InsertionSortLimit = 32;
constexpr int DigitBits = 8;
constexpr size_t BucketCount = size_t{1} << DigitBits;

uint32_t keyOf(const PointRecord& record) {
    return zOrderKey(record.position.z);
}

void insertionSort(PointRecord* records, size_t n) {
    for (size_t i = 1; i < n; ++i) {
        const PointRecord record = records[i];
        const uint32_t key = keyOf(record);
        size_t j = i;
        while (j > 0 && keyOf(records[j - 1]) > key) {
            records[j] = records[j - 1];
            --j;
        }
        records[j] = record;
    }
}

// One most-significant-digit pass, then the same on each bucket. The digit is the eight bits
// just below the highest bit in which the keys of this range differ (all bits above it are
// equal), so every pass splits the range, however narrow its z values are. Each bucket's keys
// agree on the digit's bits and above, so the recursion ends after at most five levels.
void radixSort(PointRecord* records, size_t n) {
    if (n <= InsertionSortLimit) {
        insertionSort(records, n);
        return;
    }
    uint32_t lowest = keyOf(records[0]);
    uint32_t highest = lowest;
    for (size_t i = 1; i < n; ++i) {
        const uint32_t key = keyOf(records[i]);
        lowest = std::min(lowest, key);
        highest = std::max(highest, key);
    }
    if (lowest == highest) {
        return;
    }
    const int topBit = 31 - std::countl_zero(lowest ^ highest);
    const int shift = std::max(topBit - (DigitBits - 1), 0);
    const auto digitOf = [shift](const PointRecord& record) {
        return (keyOf(record) >> shift) & (BucketCount - 1);
    };

    std::array<size_t, BucketCount> counts{};
    for (size_t i = 0; i < n; ++i) {
        ++counts[digitOf(records[i])];
    }
    // heads[b]: next place in bucket b not yet holding a record of b; ends[b]: end of bucket b.
    std::array<size_t, BucketCount> heads{};
    std::array<size_t, BucketCount> ends{};
    size_t offset = 0;
    for (size_t b = 0; b < BucketCount; ++b) {
        heads[b] = offset;
        offset += counts[b];
        ends[b] = offset;
    }
    // Cycle leader permutation: carry the record at the head of bucket b to the head of its own
    // bucket, bring back the record found there, and so on until one belonging to b turns up.
    for (size_t b = 0; b < BucketCount; ++b) {
        while (heads[b] < ends[b]) {
            PointRecord carried = records[heads[b]];
            size_t digit = digitOf(carried);
            while (digit != b) {
                std::swap(carried, records[heads[digit]++]);
                digit = digitOf(carried);
            }
            records[heads[b]++] = carried;
        }
    }
    if (shift == 0) {
        return;
    }
    for (size_t b = 0; b < BucketCount; ++b) {
        if (counts[b] > 1) {
            radixSort(records + ends[b] - counts[b], counts[b]);
        }
    }
}

// Cycle leader permutation over precomputed bucket bounds: carry the record at the head of
// bucket b to the head of its own bucket, bring back the record found there, and so on until
// one belonging to b turns up.
template <typename BucketOf>
void permuteIntoBuckets(PointRecord* records, size_t* heads, const size_t* ends, size_t buckets,
                        BucketOf bucketOf) {
    for (size_t b = 0; b < buckets; ++b) {
        while (heads[b] < ends[b]) {
            PointRecord carried = records[heads[b]];
            size_t digit = bucketOf(carried);
            while (digit != b) {
                std::swap(carried, records[heads[digit]++]);
                digit = bucketOf(carried);
            }
            records[heads[b]++] = carried;
        }
    }
}

void valueSort(PointRecord* records, size_t n) {
    float lowest = std::numeric_limits<float>::infinity();
    float highest = -lowest;
    for (size_t i = 0; i < n; ++i) {
        const float z = records[i].position.z;
        if (std::isfinite(z)) {
            lowest = std::min(lowest, z);
            highest = std::max(highest, z);
        }
    }
    if (!(lowest < highest)) {
        radixSort(records, n);
        return;
    }
    const size_t buckets = std::clamp<size_t>(n / 8192, 256, 65536);
    const double scale = static_cast<double>(buckets) / (double{highest} - double{lowest});
    const double low = lowest;
    const double top = static_cast<double>(buckets - 1);
    const auto bucketOf = [=](const PointRecord& record) -> size_t {
        const float z = record.position.z;
        if (z != z) {
            return buckets - 1;
        }
        const double t = (double{z} - low) * scale;
        if (!(t > 0.0)) {
            return 0;
        }
        return t < top ? static_cast<size_t>(t) : buckets - 1;
    };
    std::vector<size_t> counts(buckets, 0);
    for (size_t i = 0; i < n; ++i) {
        ++counts[bucketOf(records[i])];
    }
    std::vector<size_t> heads(buckets);
    std::vector<size_t> ends(buckets);
    size_t offset = 0;
    for (size_t b = 0; b < buckets; ++b) {
        heads[b] = offset;
        offset += counts[b];
        ends[b] = offset;
    }
    permuteIntoBuckets(records, heads.data(), ends.data(), buckets, bucketOf);
    for (size_t b = 0; b < buckets; ++b) {
        if (counts[b] > 1) {
            radixSort(records + ends[b] - counts[b], counts[b]);
        }
    }
}

} // namespace

void sortByZ(PointRecord* records, size_t n) {
    if (n > 65536) {
        valueSort(records, n);
    } else if (n > 1) {
        radixSort(records, n);
    }
}
