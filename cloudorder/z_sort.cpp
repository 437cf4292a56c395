#include "cloudorder/z_sort.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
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
// one belonging to b turns up. Once bucket b is full it is never touched again (every record of
// the buckets up to b is in place, so no later chain carries one there), and placed(b + 1) says
// so.
//
// Every place from a bucket's head to its end still holds the record it held before the
// permutation, so the bucket of the record at each head is worked out when the head moves onto
// it and kept in headBucket: a chain then goes from bucket to bucket through that small array
// alone, and the loads and the arithmetic that sort a record into its bucket run beside it
// instead of in it. The moves are the same as without.
template <typename BucketOf, typename Placed>
void permuteIntoBuckets(PointRecord* records, size_t* heads, const size_t* ends, size_t buckets,
                        BucketOf bucketOf, Placed placed) {
    std::vector<uint32_t> headBucket(buckets, 0);
    for (size_t d = 0; d < buckets; ++d) {
        if (heads[d] < ends[d]) {
            headBucket[d] = static_cast<uint32_t>(bucketOf(records[heads[d]]));
        }
    }
    const auto advanceHead = [&](size_t d) {
        const size_t head = ++heads[d];
        if (head < ends[d]) {
            headBucket[d] = static_cast<uint32_t>(bucketOf(records[head]));
            // The head after this one is read at the next visit to this bucket: ask for its cache
            // lines now. (A hint only: an address past the end is never read.)
            const uintptr_t next =
                reinterpret_cast<uintptr_t>(records + head) + sizeof(PointRecord);
            __builtin_prefetch(reinterpret_cast<const void*>(next), 1);
            __builtin_prefetch(reinterpret_cast<const void*>(next + sizeof(PointRecord) - 1), 1);
        }
    };
    for (size_t b = 0; b < buckets; ++b) {
        while (heads[b] < ends[b]) {
            PointRecord carried = records[heads[b]];
            size_t digit = headBucket[b];
            while (digit != b) {
                const size_t found = headBucket[digit]; // the bucket of the record swapped out
                std::swap(carried, records[heads[digit]]);
                advanceHead(digit);
                digit = found;
            }
            records[heads[b]] = carried;
            advanceHead(b);
        }
        placed(b + 1);
    }
}

// The value pass's bucket of a record: equal slices of [low, low + buckets / scale) in z, with
// NaN and everything above in the last and everything below in the first.
struct ValueBuckets {
    size_t buckets = 0;
    double low = 0.0;
    double scale = 0.0;
    double top = 0.0;

    size_t operator()(const PointRecord& record) const {
        const float z = record.position.z;
        if (z != z) {
            return buckets - 1;
        }
        const double t = (double{z} - low) * scale;
        if (!(t > 0.0)) {
            return 0;
        }
        return t < top ? static_cast<size_t>(t) : buckets - 1;
    }
};

struct FiniteRange {
    float lowest = std::numeric_limits<float>::infinity();
    float highest = -std::numeric_limits<float>::infinity();

    void add(const FiniteRange& other) {
        lowest = std::min(lowest, other.lowest);
        highest = std::max(highest, other.highest);
    }
};

FiniteRange finiteRange(const PointRecord* records, int64_t begin, int64_t end) {
    FiniteRange range;
    for (int64_t i = begin; i < end; ++i) {
        const float z = records[i].position.z;
        if (std::isfinite(z)) {
            range.lowest = std::min(range.lowest, z);
            range.highest = std::max(range.highest, z);
        }
    }
    return range;
}

void countBuckets(const PointRecord* records, int64_t begin, int64_t end,
                  const ValueBuckets& bucketOf, size_t* counts) {
    for (int64_t i = begin; i < end; ++i) {
        ++counts[bucketOf(records[i])];
    }
}

// A first pass into value buckets, then the radix sort inside each bucket. With threads, the
// range, the counts and the bucket sorts are shared out; none of them depends on which thread
// does which part (minimum, maximum and counts are exact, and buckets are disjoint), and the
// one step whose result depends on its order, the permutation, runs on the calling thread, so
// the records end in the same order whatever the number of threads. The other threads sort each
// bucket as soon as the permutation has filled it, and onSortedFront hears how far the sorted
// records reach from the front as that grows.
void valueSort(PointRecord* records, size_t n, WorkThreads* threads,
               const SortedFrontNotice& onSortedFront) {
    const int parts = threads != nullptr ? threads->count() : 1;
    const auto length = static_cast<int64_t>(n);
    std::vector<FiniteRange> ranges(static_cast<size_t>(parts));
    if (threads != nullptr) {
        threads->forEachRange(length, [&](int t, int64_t begin, int64_t end) {
            ranges[static_cast<size_t>(t)] = finiteRange(records, begin, end);
        });
    } else {
        ranges[0] = finiteRange(records, 0, length);
    }
    FiniteRange range;
    for (const FiniteRange& part : ranges) {
        range.add(part);
    }
    if (!(range.lowest < range.highest)) {
        radixSort(records, n);
        return;
    }
    ValueBuckets bucketOf;
    bucketOf.buckets = std::clamp<size_t>(n / 8192, 256, 65536);
    bucketOf.scale =
        static_cast<double>(bucketOf.buckets) / (double{range.highest} - double{range.lowest});
    bucketOf.low = range.lowest;
    bucketOf.top = static_cast<double>(bucketOf.buckets - 1);
    const size_t buckets = bucketOf.buckets;

    std::vector<size_t> partCounts(buckets * static_cast<size_t>(parts), 0);
    if (threads != nullptr) {
        threads->forEachRange(length, [&](int t, int64_t begin, int64_t end) {
            countBuckets(records, begin, end, bucketOf,
                         partCounts.data() + buckets * static_cast<size_t>(t));
        });
    } else {
        countBuckets(records, 0, length, bucketOf, partCounts.data());
    }
    std::vector<size_t> counts(buckets, 0);
    for (int t = 0; t < parts; ++t) {
        for (size_t b = 0; b < buckets; ++b) {
            counts[b] += partCounts[buckets * static_cast<size_t>(t) + b];
        }
    }
    std::vector<size_t> heads(buckets);
    std::vector<size_t> ends(buckets);
    size_t offset = 0;
    for (size_t b = 0; b < buckets; ++b) {
        heads[b] = offset;
        offset += counts[b];
        ends[b] = offset;
    }
    const auto sortBucket = [&](size_t b) {
        if (counts[b] > 1) {
            radixSort(records + ends[b] - counts[b], counts[b]);
        }
    };
    if (threads == nullptr) {
        permuteIntoBuckets(records, heads.data(), ends.data(), buckets, bucketOf, [](size_t) {});
        for (size_t b = 0; b < buckets; ++b) {
            sortBucket(b);
        }
        return;
    }
    // Buckets [0, placedBuckets) are full; they go to whichever thread asks next, in order, since
    // their sizes differ widely. A thread that is handed a bucket not yet full waits for it.
    std::atomic<uint32_t> placedBuckets{0};
    std::atomic<size_t> nextBucket{0};
    // Buckets [0, frontBuckets) are sorted; isSorted marks those beyond it that are.
    std::mutex frontMutex;
    size_t frontBuckets = 0;
    std::vector<char> isSorted(buckets, 0);
    const auto takeBuckets = [&] {
        for (size_t b = nextBucket.fetch_add(1); b < buckets; b = nextBucket.fetch_add(1)) {
            for (uint32_t placed = placedBuckets.load(std::memory_order_acquire); placed <= b;
                 placed = placedBuckets.load(std::memory_order_acquire)) {
                placedBuckets.wait(placed, std::memory_order_acquire);
            }
            sortBucket(b);
            size_t front = 0;
            {
                const std::lock_guard<std::mutex> lock(frontMutex);
                isSorted[b] = 1;
                if (b != frontBuckets) {
                    continue;
                }
                while (frontBuckets < buckets && isSorted[frontBuckets] != 0) {
                    ++frontBuckets;
                }
                front = ends[frontBuckets - 1];
            }
            if (onSortedFront) {
                onSortedFront(front);
            }
        }
    };
    threads->runOnEach([&](int t) {
        if (t == 0) {
            permuteIntoBuckets(
                records, heads.data(), ends.data(), buckets, bucketOf, [&](size_t placed) {
                    placedBuckets.store(static_cast<uint32_t>(placed), std::memory_order_release);
                    placedBuckets.notify_all();
                });
        }
        takeBuckets();
    });
}

} // namespace

void sortByZ(PointRecord* records, size_t n, WorkThreads* threads,
             const SortedFrontNotice& onSortedFront) {
    if (n > 65536) {
        valueSort(records, n, threads != nullptr && threads->count() > 1 ? threads : nullptr,
                  onSortedFront);
    } else if (n > 1) {
        radixSort(records, n);
    }
}
