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

int32_t unitDepthFor(int inserterCount, int32_t maxDepth) {
    int32_t depth = 0;
    while (depth < MaxUnitDepth && (int64_t{1} << (2 * depth)) < 64 * int64_t{inserterCount}) {
        ++depth;
    }
    return std::max(0, std::min(depth, maxDepth));
}

SharedInsertion::SharedInsertion(int inserters, int32_t depth, size_t pointsPerBatch, int32_t units)
    : inserterCount(std::max(0, inserters)), maxDepth(depth),
      batchPoints(std::max<size_t>(1, pointsPerBatch)) {
    unitDepth = units < 0 ? unitDepthFor(inserterCount, maxDepth)
                          : std::max(0, std::min({units, maxDepth, MaxUnitDepth}));
    unitOfPath.assign(size_t{1} << (3 * unitDepth), 0);
    for (Batch& batch : batches) {
        batch.lists.resize(static_cast<size_t>(inserterCount));
    }
    progress = std::make_unique<Progress[]>(static_cast<size_t>(std::max(1, inserterCount)));
    for (int i = 0; i < inserterCount; ++i) {
        inserterNodes.push_back(std::make_unique<NodeReservation>());
    }
}

SharedInsertion::~SharedInsertion() {
    settle();
}

void SharedInsertion::add(Vec3f p) {
    if (inserterCount == 0) {
        publishProgress(0, insertPoint(p, maxDepth));
        return;
    }
    if (filling == nullptr) {
        // The slot's last batch must be done by every inserting thread.
        filling = &batches[static_cast<size_t>(batchesAdded) % BatchSlots];
        for (int left = filling->untaken.load(std::memory_order_acquire); left != 0;
             left = filling->untaken.load(std::memory_order_acquire)) {
            filling->untaken.wait(left, std::memory_order_acquire);
        }
        filling->units.clear();
        for (std::vector<Item>& list : filling->lists) {
            list.clear();
        }
        filling->points = 0;
    }
    uint32_t path = 0;
    uint32_t column = 0;
    DescentBox box(runConfig.domainMin, runConfig.domainMax - runConfig.domainMin);
    for (int32_t d = 0; d < unitDepth; ++d) {
        const int k = box.step(p);
        path = 8 * path + static_cast<uint32_t>(k);
        column = 4 * column + static_cast<uint32_t>(k & 3);
    }
    uint32_t& unit = unitOfPath[path];
    if (unit == 0) {
        filling->units.push_back({nullptr, box, path, 0});
        unit = static_cast<uint32_t>(filling->units.size());
    }
    ++filling->units[unit - 1].points;
    filling->lists[static_cast<size_t>(ownerOfColumn(column, inserterCount))].push_back(
        {p, unit - 1});
    lastPoint = p;
    if (++filling->points == batchPoints) {
        endBatch();
    }
}

void SharedInsertion::endBatch() {
    for (Unit& unit : filling->units) {
        OctNode* node = tree.root;
        for (int32_t d = 0; d < unitDepth; ++d) {
            const int k = static_cast<int>((unit.path >> (3 * (unitDepth - 1 - d))) & 7);
            if (runConfig.pts_node) {
                *nodePointCount(node) += static_cast<int32_t>(unit.points);
            } else {
                octantCounts(node)[k] += static_cast<int32_t>(unit.points);
            }
            OctNode** slots = children(node);
            if (slots[k] == nullptr) {
                slots[k] = readerNodes.create();
            }
            node = slots[k];
        }
        unit.node = node;
        unitOfPath[unit.path] = 0;
    }
    filling->layer = leafLayer(lastPoint, maxDepth);
    filling->untaken.store(inserterCount, std::memory_order_relaxed);
    filling = nullptr;
    ++batchesAdded;
    handedOver.store(2 * batchesAdded, std::memory_order_release);
    handedOver.notify_all();
}

void SharedInsertion::finishAdding() {
    if (inserterCount == 0) {
        publishProgress(0, INT64_MAX);
        return;
    }
    if (filling != nullptr) {
        endBatch();
    }
    handedOver.store(2 * batchesAdded + 1, std::memory_order_release);
    handedOver.notify_all();
}

void SharedInsertion::insertItem(const Item& item, const std::vector<Unit>& units,
                                 NodeReservation& nodes) const {
    const Unit& unit = units[item.unit];
    const Vec3f p = item.position;
    OctNode* node = unit.node;
    DescentBox box = unit.box;
    for (int32_t depth = unitDepth;; ++depth) {
        const int k = box.step(p);
        countPoint(node, k);
        if (depth >= maxDepth) {
            return;
        }
        OctNode** slots = children(node);
        if (slots[k] == nullptr) {
            slots[k] = nodes.create();
        }
        node = slots[k];
    }
}

void SharedInsertion::insert(int i) {
    NodeReservation& nodes = *inserterNodes[static_cast<size_t>(i)];
    for (int64_t b = 0;; ++b) {
        for (int64_t seen = handedOver.load(std::memory_order_acquire); seen / 2 <= b;
             seen = handedOver.load(std::memory_order_acquire)) {
            if (seen % 2 == 1) {
                publishProgress(i, INT64_MAX);
                return;
            }
            handedOver.wait(seen, std::memory_order_acquire);
        }
        Batch& batch = batches[static_cast<size_t>(b) % BatchSlots];
        for (const Item& item : batch.lists[static_cast<size_t>(i)]) {
            insertItem(item, batch.units, nodes);
        }
        const int64_t layer = batch.layer;
        if (batch.untaken.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            batch.untaken.notify_all(); // the slot is free for the reading
        }
        publishProgress(i, layer);
    }
}

void SharedInsertion::publishProgress(int i, int64_t layer) {
    std::atomic<int64_t>& own = progress[static_cast<size_t>(i)].completeBelow;
    if (layer > own.load(std::memory_order_relaxed)) {
        own.store(layer, std::memory_order_release);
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
            slowest = std::min(slowest, progress[static_cast<size_t>(i)].completeBelow.load(
                                            std::memory_order_acquire));
        }
        if (slowest > layer) {
            return;
        }
        progressMade.wait(seen, std::memory_order_acquire);
    }
}

void SharedInsertion::settle() {
    readerNodes.settle();
    for (const std::unique_ptr<NodeReservation>& nodes : inserterNodes) {
        nodes->settle();
    }
}
