// The shared-out accumulation of a slab's points in batches, whatever the wavelet: the descents
// on the work threads, then the additions by column group, each group's terms in point order,
// so that every node receives its terms in the order one thread would add them. The additions
// of one batch run beside the descents of the next: a descent reads only the tree's shape and
// counts, never the coefficients the additions write.
#pragma once

#include "common/work_threads.h"
#include "slabwave/wavelet/column_owner.h"
#include "slabwave/wavelet/stream_point.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <utility>
#include <vector>

// An allocator whose elements made without a value are left as they are: a term appended this
// way is then written once, by the caller.
template <class T> struct UninitialisedAllocator : std::allocator<T> {
    template <class U> struct rebind { using other = UninitialisedAllocator<U>; };
    UninitialisedAllocator() = default;
    template <class U> UninitialisedAllocator(const UninitialisedAllocator<U>&) {}
    template <class U> void construct(U* p) { ::new (static_cast<void*>(p)) U; }
    template <class U, class... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// The terms of the batches, their storage kept from batch to batch.
template <class Term> struct GroupedBatch {
    using Terms = std::vector<Term, UninitialisedAllocator<Term>>;
    // One batch's terms: partTerms[part] holds the terms of the part's points in point order,
    // partPlaces[part] their places listed for each column group they reach.
    struct TermSet {
        std::vector<Terms> partTerms;
        std::vector<GroupedPlaces> partPlaces;
        int groupCount = 0;
        // The order in which the groups' additions are handed out to the threads.
        std::vector<int> groupOrder;
    };
    TermSet sets[2];
    int pendingSet = -1; // the set whose terms still wait for their additions, or -1

    // Descends for points[0] to points[n - 1] and returns how many points gave terms; the
    // batch's terms are added by the next call or by finish (which must come before anything
    // reads the coefficients). collect(run, count, terms, places) descends for the points
    // run[0] to run[count - 1] in order, appends their terms to terms with their places in
    // places, and returns how many of them gave terms (a pruned path gives no term at all).
    // addTerm(term, group) adds into the targets of the term that group owns. The batch is cut into
    // parts, one per group. Meanwhile the terms of the batch before are added, and the calling
    // thread first does the work alongside. The additions of this batch's groups will be handed out
    // in groupOrder (each group once), so that the longest chains, listed first, start first: the
    // order decides only which thread adds a group and when, never the order of a group's terms.
    template <class Collect, class Add>
    int32_t add(StreamPoint* points, size_t n, int groupCount, std::vector<int> groupOrder,
                WorkThreads& threads, const std::function<void()>& alongside, Collect&& collect,
                Add&& addTerm) {
        const auto parts = static_cast<size_t>(groupCount);
        const int filling = pendingSet == 0 ? 1 : 0;
        TermSet& fill = sets[filling];
        fill.partTerms.resize(parts);
        fill.partPlaces.resize(parts);
        fill.groupCount = groupCount;
        fill.groupOrder = std::move(groupOrder);
        std::vector<int32_t> contributed(parts, 0);
        const auto descend = [&](size_t part) {
            // Filled through local copies of the records (their storage is kept from batch to
            // batch): the records of neighbouring parts share cache lines.
            Terms terms = std::move(fill.partTerms[part]);
            GroupedPlaces places = std::move(fill.partPlaces[part]);
            terms.clear();
            places.clear(parts);
            const size_t begin = n * part / parts;
            const size_t end = n * (part + 1) / parts;
            const int32_t contributedPoints = collect(points + begin, end - begin, terms, places);
            places.sortByGroup();
            fill.partTerms[part] = std::move(terms);
            fill.partPlaces[part] = std::move(places);
            contributed[part] = contributedPoints;
        };
        // The pending groups' additions come first among the tasks: each is one thread's
        // chain, the descents can be taken in any order.
        const TermSet* pending = pendingSet < 0 ? nullptr : &sets[pendingSet];
        const int64_t addTasks = pending != nullptr ? pending->groupCount : 0;
        const int64_t tasks = addTasks + static_cast<int64_t>(parts);
        threads.forEachTask(
            tasks,
            [&](int64_t task) {
                if (task < addTasks) {
                    addGroup(*pending, groupAt(*pending, task), addTerm);
                } else {
                    descend(static_cast<size_t>(task - addTasks));
                }
            },
            alongside);
        pendingSet = filling;
        int32_t total = 0;
        for (const int32_t count : contributed) {
            total += count;
        }
        return total;
    }

    // Adds the terms still pending, if any.
    template <class Add> void finish(WorkThreads& threads, Add&& addTerm) {
        if (pendingSet < 0) {
            return;
        }
        const TermSet& pending = sets[pendingSet];
        threads.forEachTask(pending.groupCount, [&](int64_t task) {
            addGroup(pending, groupAt(pending, task), addTerm);
        });
        pendingSet = -1;
    }

  private:
    static int groupAt(const TermSet& set, int64_t task) {
        return set.groupOrder[static_cast<size_t>(task)];
    }

    // The terms were written by the threads of the descents and are read once per group they
    // reach: their loads, not the additions, would hold a group back without asking for them
    // this many places ahead.
    static constexpr uint32_t PrefetchAhead = 6;

    static void prefetchTerm(const Term* term) {
        const char* bytes = reinterpret_cast<const char*>(term);
        for (size_t offset = 0; offset < sizeof(Term); offset += 64) {
            __builtin_prefetch(bytes + offset);
        }
    }

    template <class Add> static void addGroup(const TermSet& set, int group, Add&& addTerm) {
        for (size_t part = 0; part < set.partTerms.size(); ++part) {
            const Terms& terms = set.partTerms[part];
            const GroupedPlaces& places = set.partPlaces[part];
            const uint32_t end = places.offsets[static_cast<size_t>(group) + 1];
            for (uint32_t k = places.offsets[static_cast<size_t>(group)]; k < end; ++k) {
                if (k + PrefetchAhead < end) {
                    prefetchTerm(&terms[places.places[k + PrefetchAhead]]);
                }
                addTerm(terms[places.places[k]], group);
            }
        }
    }
};
