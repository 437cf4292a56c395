#include "slabwave/octree/shared_insertion.h"

#include "slabwave/config/run_config.h"
#include "slabwave/octree/octant_step.h"

#include <algorithm>

namespace {

constexpr int32_t MaxUnitDepth = 5; // at most 8^5 paths down to the units

inline void countPoint(OctNode* node, int k) {
    if (runConfig.pts_node) {
        ++*nodePointCount(node);
    } else {
        ++octantCounts(node)[k];
    }
}

// The inserting thread that owns a column (x and y bits of a path, interleaved): spread by a
// multiplicative hash, so that neighbouring columns mostly go to different threads.
int ownerOfColumn(uint32_t column, int inserterCount) {
    return static_cast<int>(((column * 2654435761u) >> 8) % static_cast<uint32_t>(inserterCount));
}

} // namespace

int32_t unitDepthFor(int32_t maxDepth) {
    return std::max(0, std::min(MaxUnitDepth, maxDepth));
}

SharedInsertion::SharedInsertion(int inserters, int32_t depth, size_t pointsPerBatch, int32_t units)
    : inserterCount(std::max(0, inserters)), maxDepth(depth),
      batchPoints(std::max<size_t>(1, pointsPerBatch)),
      domain(runConfig.domainMin, runConfig.domainMax - runConfig.domainMin) {
    unitDepth =
        units < 0 ? unitDepthFor(maxDepth) : std::max(0, std::min({units, maxDepth, MaxUnitDepth}));
    inserterStates = std::make_unique<Inserter[]>(static_cast<size_t>(inserterCount) + 1);
    std::vector<uint16_t> columnOwners(size_t{1} << (2 * unitDepth));
    for (size_t column = 0; column < columnOwners.size(); ++column) {
        columnOwners[column] = static_cast<uint16_t>(
            ownerOfColumn(static_cast<uint32_t>(column), std::max(1, inserterCount)));
    }
    // A path's column holds the x and y bits of its child indices: those of the path without
    // its last index (a smaller number), then the last one's.
    std::vector<uint32_t> columnOfPath(size_t{1} << (3 * unitDepth));
    pathOwners.resize(columnOfPath.size());
    for (uint32_t path = 0; path < columnOfPath.size(); ++path) {
        columnOfPath[path] = path == 0 ? 0 : 4 * columnOfPath[path >> 3] + (path & 3);
        pathOwners[path] = columnOwners[columnOfPath[path]];
    }
}

SharedInsertion::~SharedInsertion() {
    settle();
}

void SharedInsertion::startBatch() {
    // The slot's last batch must be done by every inserting thread.
    filling = &batches[static_cast<size_t>(batchesAdded) % BatchSlots];
    for (int left = filling->untaken.load(std::memory_order_acquire); left != 0;
         left = filling->untaken.load(std::memory_order_acquire)) {
        filling->untaken.wait(left, std::memory_order_acquire);
    }
    filling->points.clear();
    filling->points.reserve(batchPoints);
    filling->paths.clear();
    filling->paths.reserve(batchPoints);
    filling->hasUnknownPaths = false;
    filling->nextPathChunk.store(0, std::memory_order_relaxed);
    filling->pathChunksDone.store(0, std::memory_order_relaxed);
}

void SharedInsertion::endBatch() {
    filling->layer = leafLayer(filling->points.back(), maxDepth);
    if (inserterCount == 0) {
        // No inserting threads: the reading thread inserts the batch itself.
        insertBatch(inserterStates[0], 0, *filling);
        publishProgress(inserterStates[0].completeBelow, filling->layer);
        filling = nullptr;
        return;
    }
    filling->untaken.store(inserterCount, std::memory_order_relaxed);
    filling = nullptr;
    ++batchesAdded;
    handedOver.store(2 * batchesAdded, std::memory_order_release);
    handedOver.notify_all();
}

void SharedInsertion::finishAdding() {
    if (filling != nullptr) {
        endBatch();
    }
    if (inserterCount == 0) {
        publishProgress(inserterStates[0].completeBelow, INT64_MAX);
        return;
    }
    handedOver.store(2 * batchesAdded + 1, std::memory_order_release);
    handedOver.notify_all();
}

// The unit at path in self's table for the batch, entered (its path taken from the root, the
// nodes missing on it created, its box entered along the path) the first time it comes up.
uint32_t SharedInsertion::unitOf(Inserter& self, uint32_t path) {
    if (self.unitOfPath.empty()) {
        self.unitOfPath.assign(pathOwners.size(), 0);
    }
    uint32_t& entry = self.unitOfPath[path];
    if (entry == 0) {
        OctNode* node = tree.root;
        DescentBox box = domain;
        for (int32_t d = 0; d < unitDepth; ++d) {
            const int k = static_cast<int>((path >> (3 * (unitDepth - 1 - d))) & 7);
            box.enter(k);
            std::atomic_ref<OctNode*> slot(children(node)[k]);
            OctNode* child = slot.load(std::memory_order_acquire);
            if (child == nullptr) {
                OctNode* made = self.nodes.create();
                if (slot.compare_exchange_strong(child, made, std::memory_order_acq_rel,
                                                 std::memory_order_acquire)) {
                    child = made;
                } else {
                    self.nodes.giveBack(made); // another thread's unit made it first
                }
            }
            node = child;
        }
        self.units.push_back({node, box, path, 0});
        entry = static_cast<uint32_t>(self.units.size());
    }
    return entry - 1;
}

// Adds the unit's points of the batch to the counts on its path above the unit.
void SharedInsertion::addUnitCounts(const Unit& unit) const {
    const auto points = static_cast<int32_t>(unit.points);
    OctNode* node = tree.root;
    for (int32_t d = 0; d < unitDepth; ++d) {
        const int k = static_cast<int>((unit.path >> (3 * (unitDepth - 1 - d))) & 7);
        int32_t& count = runConfig.pts_node ? *nodePointCount(node) : octantCounts(node)[k];
        std::atomic_ref<int32_t>(count).fetch_add(points, std::memory_order_relaxed);
        node = std::atomic_ref<OctNode*>(children(node)[k]).load(std::memory_order_acquire);
    }
}

// Inserts p, whose unit is at path, from its unit down.
inline void SharedInsertion::insertPointAt(Inserter& self, Vec3f p, uint32_t path) {
    Unit& unit = self.units[unitOf(self, path)];
    ++unit.points;
    OctNode* node = unit.node;
    DescentBox box = unit.box;
    for (int32_t depth = unitDepth;; ++depth) {
        const int k = box.step(p);
        countPoint(node, k);
        if (depth >= maxDepth) {
            break;
        }
        OctNode** slots = children(node);
        if (slots[k] == nullptr) {
            slots[k] = self.nodes.create();
        }
        node = slots[k];
    }
}

// An inserting thread's share of finding the batch's unknown paths: it takes chunks of points
// while there are any, then waits until every chunk is done (by whichever thread took it).
void SharedInsertion::findBatchPaths(Batch& batch) const {
    const size_t n = batch.points.size();
    const size_t chunks = (n + PathChunkPoints - 1) / PathChunkPoints;
    for (size_t chunk = batch.nextPathChunk.fetch_add(1, std::memory_order_relaxed); chunk < chunks;
         chunk = batch.nextPathChunk.fetch_add(1, std::memory_order_relaxed)) {
        const size_t end = std::min(n, (chunk + 1) * PathChunkPoints);
        for (size_t j = chunk * PathChunkPoints; j < end; ++j) {
            if (batch.paths[j] == UnknownPath) {
                batch.paths[j] = unitPath(batch.points[j]);
            }
        }
        if (batch.pathChunksDone.fetch_add(1, std::memory_order_acq_rel) + 1 == chunks) {
            batch.pathChunksDone.notify_all();
        }
    }
    for (size_t done = batch.pathChunksDone.load(std::memory_order_acquire); done < chunks;
         done = batch.pathChunksDone.load(std::memory_order_acquire)) {
        batch.pathChunksDone.wait(done, std::memory_order_acquire);
    }
}

void SharedInsertion::insertBatch(Inserter& self, int i, Batch& batch) {
    if (inserterCount == 0) {
        // The reading thread inserts every point itself.
        for (size_t j = 0; j < batch.points.size(); ++j) {
            const Vec3f p = batch.points[j];
            const uint32_t path = batch.paths[j];
            insertPointAt(self, p, path == UnknownPath ? unitPath(p) : path);
        }
    } else {
        if (batch.hasUnknownPaths) {
            findBatchPaths(batch);
        }
        const uint16_t* owners = pathOwners.data();
        const uint32_t* paths = batch.paths.data();
        for (size_t j = 0; j < batch.points.size(); ++j) {
            if (owners[paths[j]] == i) {
                insertPointAt(self, batch.points[j], paths[j]);
            }
        }
    }
    for (const Unit& unit : self.units) {
        addUnitCounts(unit);
        self.unitOfPath[unit.path] = 0;
    }
    self.units.clear();
}

void SharedInsertion::insert(int i) {
    Inserter& self = inserterStates[static_cast<size_t>(i)];
    for (int64_t b = 0;; ++b) {
        for (int64_t seen = handedOver.load(std::memory_order_acquire); seen / 2 <= b;
             seen = handedOver.load(std::memory_order_acquire)) {
            if (seen % 2 == 1) {
                publishProgress(self.completeBelow, INT64_MAX);
                return;
            }
            handedOver.wait(seen, std::memory_order_acquire);
        }
        Batch& batch = batches[static_cast<size_t>(b) % BatchSlots];
        insertBatch(self, i, batch);
        const int64_t layer = batch.layer;
        if (batch.untaken.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            batch.untaken.notify_all(); // the slot is free for the reading
        }
        publishProgress(self.completeBelow, layer);
    }
}

void SharedInsertion::publishProgress(std::atomic<int64_t>& completeBelow, int64_t layer) {
    if (layer > completeBelow.load(std::memory_order_relaxed)) {
        completeBelow.store(layer, std::memory_order_release);
        progressMade.fetch_add(1, std::memory_order_release);
        progressMade.notify_all();
    }
}

void SharedInsertion::waitThroughLayer(int64_t layer) const {
    const int threads = std::max(1, inserterCount);
    for (;;) {
        const uint64_t seen = progressMade.load(std::memory_order_acquire);
        int64_t slowest = INT64_MAX;
        for (int i = 0; i < threads; ++i) {
            slowest = std::min(slowest, inserterStates[static_cast<size_t>(i)].completeBelow.load(
                                            std::memory_order_acquire));
        }
        if (slowest > layer) {
            return;
        }
        progressMade.wait(seen, std::memory_order_acquire);
    }
}

void SharedInsertion::settle() {
    for (int i = 0; i <= inserterCount; ++i) {
        inserterStates[static_cast<size_t>(i)].nodes.settle();
    }
}
