// The shared-out accumulation of one batch of points, whatever the wavelet: the descents on the
// work threads, then the additions by column group, each group's terms in point order, so that
// every node receives its terms in the order one thread would add them.
#pragma once

#include "common/work_threads.h"
#include "slabwave/wavelet/column_owner.h"
#include "slabwave/wavelet/stream_point.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

// The terms of a batch, kept from batch to batch: partTerms[part] holds the terms of the part's
// points in point order, partPlaces[part] their places listed for each column group they reach.
template <class Term> struct GroupedBatch {
    std::vector<std::vector<Term>> partTerms;
    std::vector<GroupedPlaces> partPlaces;

    // Adds the terms of points[0] to points[n - 1] and returns how many points gave terms.
    // collect(point, terms, places) descends for one point, appends its terms to terms with
    // their places in places, and returns false for a pruned path (which gives no term at all).
    // add(term, group) adds into the targets of the term that group owns. The batch is cut into
    // parts, one per group; the calling thread first does the work alongside.
    template <class Collect, class Add>
    int32_t add(StreamPoint* points, size_t n, int groupCount, WorkThreads& threads,
                const std::function<void()>& alongside, Collect&& collect, Add&& addTerm) {
        const auto groups = static_cast<size_t>(groupCount);
        const size_t parts = groups;
        partTerms.resize(parts);
        partPlaces.resize(parts);
        std::vector<int32_t> contributed(parts, 0);
        threads.forEachTask(static_cast<int64_t>(parts), [&](int64_t part) {
            // Filled through local copies of the records (their storage is kept from batch to
            // batch): the records of neighbouring parts share cache lines.
            std::vector<Term> terms = std::move(partTerms[static_cast<size_t>(part)]);
            GroupedPlaces places = std::move(partPlaces[static_cast<size_t>(part)]);
            int32_t contributedPoints = 0;
            terms.clear();
            places.clear();
            const size_t begin = n * static_cast<size_t>(part) / parts;
            const size_t end = n * static_cast<size_t>(part + 1) / parts;
            for (size_t i = begin; i < end; ++i) {
                if (collect(points[i], terms, places)) {
                    ++contributedPoints;
                }
            }
            places.sortByGroup(groups);
            partTerms[static_cast<size_t>(part)] = std::move(terms);
            partPlaces[static_cast<size_t>(part)] = std::move(places);
            contributed[static_cast<size_t>(part)] = contributedPoints;
        });
        std::atomic<int64_t> nextGroup{0};
        threads.runOnEach([&](int t) {
            if (t == 0) {
                alongside();
            }
            for (int64_t group = nextGroup++; group < groupCount; group = nextGroup++) {
                for (size_t part = 0; part < parts; ++part) {
                    const std::vector<Term>& terms = partTerms[part];
                    partPlaces[part].forEachPlace(static_cast<size_t>(group), [&](uint32_t place) {
                        addTerm(terms[place], static_cast<int>(group));
                    });
                }
            }
        });
        int32_t total = 0;
        for (const int32_t count : contributed) {
            total += count;
        }
        return total;
    }
};
