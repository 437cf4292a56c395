// Point insertion shared over threads: one reading thread hands the points over in batches, and
// a few inserting threads insert them, each the points of its own units.
//
// A point's unit is its node at a unit depth; the unit's column (its cells along x and y at that
// depth) names the inserting thread that owns it. Each point comes with its path down to its
// unit, found by the steps insertPoint takes, once: beforehand on other threads, or else by the
// inserting threads, which share out the batch's points for it and wait until every path is
// found. Each inserting thread then only looks up the owner of each path and retraces no path
// but those of its own points. It inserts them in stream order, from the unit down; the first time
// a unit comes up in a batch its path from the root is taken (and the missing nodes on it created),
// and at the end of the batch the unit's point count is added to the counts on that path. Below the
// unit depth units never share a node, so there the inserting threads never meet; above it they
// meet only on those paths, where the child slots are filled by compare-and-swap and the counts
// raised by atomic additions. Each thread works through the batches at its own pace, a few batches
// behind the reading at most. The counts are sums of ones, the same in any order, and every node is
// created once in the slot it would have on one thread: the tree is that of insertPoint one point
// after another, only its nodes are created in another order (from other blocks, which nothing
// depends on). Like insertPoint, the insertion only adds to counts and fills empty child slots, so
// other threads may meanwhile read the parts of the tree it does not reach.
#pragma once

#include "common/vec3f.h"
#include "slabwave/octree/oct_node.h"
#include "slabwave/octree/octant_step.h"
#include "slabwave/octree/tree.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The unit depth for insertion down to maxDepth: as deep as the table of the paths down to the
// units allows, so that a slab's points spread over many columns, and the counts above the
// units, which the threads adding terms meanwhile write beside, are raised once per unit and
// batch instead of once per point.
int32_t unitDepthFor(int32_t maxDepth);

class SharedInsertion {
  public:
    // Points to insert down to maxDepth, in batches of batchPoints, by inserterCount threads
    // that call insert(0) to insert(inserterCount - 1). With none, the reading thread inserts
    // each batch itself once it is full (or the last). unitDepth < 0 takes unitDepthFor's.
    SharedInsertion(int inserterCount, int32_t maxDepth, size_t batchPoints,
                    int32_t unitDepth = -1);
    ~SharedInsertion();
    SharedInsertion(const SharedInsertion&) = delete;
    SharedInsertion& operator=(const SharedInsertion&) = delete;

    // The reading thread's: p is the stream's next point. Waits while the inserting threads
    // have not taken the batches before.
    void add(Vec3f p) {
        const struct { Vec3f position; } point{p};
        addPoints(&point, 1);
    }

    // A path not found yet.
    static constexpr uint32_t UnknownPath = UINT32_MAX;

    // The reading thread's: the positions of points[0, n), as add of each in turn (Point has a
    // Vec3f position). paths, when given, holds each point's unitPath, found beforehand (on
    // other threads); otherwise the inserting threads find them.
    template <class Point>
    void addPoints(const Point* points, size_t n, const uint32_t* paths = nullptr) {
        for (size_t i = 0; i < n;) {
            if (filling == nullptr) {
                startBatch();
            }
            std::vector<Vec3f>& batch = filling->points;
            std::vector<uint32_t>& batchPaths = filling->paths;
            const size_t filled = batch.size();
            const size_t take = std::min(n - i, batchPoints - filled);
            batch.resize(filled + take);
            batchPaths.resize(filled + take);
            Vec3f* positions = batch.data() + filled;
            uint32_t* pathsTaken = batchPaths.data() + filled;
            for (size_t j = 0; j < take; ++j) {
                positions[j] = points[i + j].position;
            }
            if (paths != nullptr) {
                std::copy(paths + i, paths + i + take, pathsTaken);
            } else {
                std::fill(pathsTaken, pathsTaken + take, UnknownPath);
                filling->hasUnknownPaths = true;
            }
            i += take;
            if (batch.size() == batchPoints) {
                endBatch();
            }
        }
    }

    // The child indices of p's path from the root down to its unit, the first in the highest
    // bits, by the steps insertPoint takes. Any thread's.
    uint32_t unitPath(Vec3f p) const {
        DescentBox box = domain;
        uint32_t path = 0;
        for (int32_t d = 0; d < unitDepth; ++d) {
            path = 8 * path + static_cast<uint32_t>(box.step(p));
        }
        return path;
    }

    // unitPath of the positions of points[0, n) into paths[0, n). Any thread's.
    template <class Point>
    void findUnitPaths(const Point* points, size_t n, uint32_t* paths) const {
        for (size_t i = 0; i < n; ++i) {
            paths[i] = unitPath(points[i].position);
        }
    }

    // The reading thread's, after its last add (also when the reading stopped on a fault).
    void finishAdding();

    // Inserting thread i's: inserts the points of its units, batch after batch, and returns
    // once the last batch is done.
    void insert(int i);

    // Any thread's: returns once every leaf (node at maxDepth) of the layers (cells along z at
    // maxDepth) up to layer holds all its points, the points being sorted by z (their layers
    // never go down) and ending at a slab's end: once a batch is inserted, every leaf below
    // the layer of its last point is complete. The insertion is as far as its slowest
    // inserting thread.
    void waitThroughLayer(int64_t layer) const;

    // On one thread, once the reading and every inserting thread are done: the nodes created
    // join the tree's counters and the blocks not used go back to the pool.
    void settle();

  private:
    struct Unit {
        OctNode* node;
        DescentBox box;
        uint32_t path; // child indices from the root, the first in the highest bits
        uint32_t points;
    };
    // Each on cache lines of its own, as are the atomics below: the reading thread writes a
    // batch point by point while the inserting threads wait on the others.
    struct alignas(64) Batch {
        std::vector<Vec3f> points;
        std::vector<uint32_t> paths; // each point's unitPath, or UnknownPath
        bool hasUnknownPaths = false;
        int64_t layer = 0; // the leaf layer of its last point
        // With unknown paths: the next chunk of PathChunkPoints points whose paths an inserting
        // thread is to find, and the chunks done.
        alignas(64) std::atomic<size_t> nextPathChunk{0};
        std::atomic<size_t> pathChunksDone{0};
        alignas(64) std::atomic<int> untaken{0}; // inserting threads that have not finished it
    };
    // An inserting thread's own.
    struct alignas(64) Inserter {
        NodeReservation nodes;
        std::vector<uint32_t> unitOfPath; // unit index + 1 in the batch being inserted, by path,
                                          // made by the thread on its first batch
        std::vector<Unit> units;          // of the batch being inserted
        alignas(64) std::atomic<int64_t> completeBelow{0};
    };

    static constexpr size_t BatchSlots = 8;
    static constexpr size_t PathChunkPoints = 1024;

    void startBatch();
    void endBatch();
    void findBatchPaths(Batch& batch) const;
    void insertBatch(Inserter& self, int i, Batch& batch);
    void insertPointAt(Inserter& self, Vec3f p, uint32_t path);
    uint32_t unitOf(Inserter& self, uint32_t path);
    void addUnitCounts(const Unit& unit) const;
    void publishProgress(std::atomic<int64_t>& completeBelow, int64_t layer);

    const int inserterCount;
    const int32_t maxDepth;
    const size_t batchPoints;
    int32_t unitDepth = 0;
    DescentBox domain;
    std::vector<uint16_t> pathOwners; // the inserting thread of each unit path's column
    Batch batches[BatchSlots];
    // The reading thread's.
    Batch* filling = nullptr;
    int64_t batchesAdded = 0;
    // The batches handed over, times 2, plus 1 once the reading is done.
    alignas(64) std::atomic<int64_t> handedOver{0};
    std::unique_ptr<Inserter[]> inserterStates; // one more than inserterCount: add's own insertion
    alignas(64) mutable std::atomic<uint64_t> progressMade{0}; // raised by publishProgress
};
