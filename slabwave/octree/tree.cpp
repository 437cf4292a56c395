/*
 * Keeps the octree's nodes and their counters: it creates, finds and frees nodes for the stages
 * that build and stream the tree. Points descend from the root octant by octant, creating missing
 * children on the way, while the slab releases recurse over z halves and free what lies far enough
 * below the slab's end. Releases of subtrees go through releaseChild and releaseDescendants, which
 * call each other so that a node is unlinked and emptied before its block returns to the pool. The
 * counters in tree are plain integers, so threads create nodes through reservations and add their
 * counts in settle afterwards.
 */
#include "slabwave/octree/tree.h"

#include "common/exit_status.h"
#include "common/temporary_files.h"
#include "slabwave/octree/block_pool.h"
#include "slabwave/octree/octant_step.h"
#include "slabwave/octree/z_halves.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <vector>

Tree tree;

namespace {

// Neighbour slot of the opposite direction: -x <-> +x, -y <-> +y, -z <-> +z.
int oppositeSlot(int slot) {
    // The two directions of an axis occupy slots 2i and 2i + 1, so flipping the lowest bit swaps
    // them: 4 gives 5 and 5 gives 4.
    return slot ^ 1;
}

// The reservations in use, for the out-of-memory report.
std::mutex reservationsMutex;
std::vector<const NodeReservation*> reservations;

void reportNodesOutOfMemory(const void*) {
    // Nodes made by a reservation are missing from liveNodes until it settles, so the created()
    // counts are added here.
    int64_t nodes = tree.liveNodes;
    {
        const std::lock_guard<std::mutex> lock(reservationsMutex);
        for (const NodeReservation* reservation : reservations) {
            nodes += reservation->created();
        }
    }
    std::fprintf(stderr, "out of memory after %lld octree nodes of %d bytes; stopping\n",
                 static_cast<long long>(nodes), nodeLayout.nodeSize);
}

// Safe from any thread while others run (stopForLackOfMemory): one report, of the first thread
// to run out, whether of node blocks or of any other allocation.
[[noreturn]] void outOfMemory() {
    stopForLackOfMemory(reportNodesOutOfMemory, nullptr);
}

size_t nodeBytes() {
    return static_cast<size_t>(nodeLayout.nodeSize > 0 ? nodeLayout.nodeSize : 1);
}

void cutBelow(OctNode* node, int32_t depth) {
    if (depth >= runConfig.slabDepth) {
        // This leaves all eight slots null, so the loop below finds nothing to enter.
        releaseDescendants(node);
    }
    OctNode** slots = children(node);
    for (int k = 0; k < 8; ++k) {
        if (slots[k] != nullptr) {
            cutBelow(slots[k], depth + 1);
        }
    }
}

// Completes the tree below node, which lies at depth, down to slabDepth.
void fillBelow(OctNode* node, int32_t depth) {
    if (depth >= runConfig.slabDepth) {
        return;
    }
    OctNode** slots = children(node);
    for (int k = 0; k < 8; ++k) {
        if (slots[k] == nullptr) {
            slots[k] = createNode();
        }
        fillBelow(slots[k], depth + 1);
    }
}

// node lies at depth, spans [zStart, zStart + size) along z.
void releaseFineLevelsBelow(OctNode* node, int32_t size, int32_t zStart, int32_t end,
                            int32_t depth) {
    if (node == nullptr) {
        return;
    }
    if (depth >= runConfig.slabDepth) {
        // A node that reaches past end keeps its descendants until a later call with a larger end.
        if (zStart + size <= end) {
            releaseDescendants(node);
        }
        return;
    }
    OctNode** slots = children(node);
    for (const ZHalf& half : zHalves(zStart, size)) {
        if (half.startsBefore(end)) {
            for (int k = half.firstChild; k < half.firstChild + 4; ++k) {
                releaseFineLevelsBelow(slots[k], half.edge, half.z, end, depth + 1);
            }
        }
    }
}

// node spans [zStart, zStart + size) along z; its children are released or entered.
void releaseFinishedBelow(OctNode* node, int32_t size, int32_t zStart, int32_t end) {
    if (node == nullptr) {
        return;
    }
    OctNode** slots = children(node);
    for (const ZHalf& half : zHalves(zStart, size)) {
        if (!half.startsBefore(end)) {
            continue;
        }
        // With the node at [0, 16) and end 12, the lower half ends at 8 with edge 8; 16 > 12, so
        // its children are entered. Their own lower halves end at 4 with edge 4, and 8 <= 12
        // releases the nodes there whole.
        const bool finished = half.zEnd + half.edge <= end; // one own edge before end
        for (int k = half.firstChild; k < half.firstChild + 4; ++k) {
            if (finished) {
                releaseChild(node, k);
            } else {
                releaseFinishedBelow(slots[k], half.edge, half.z, end);
            }
        }
    }
}

} // namespace

OctNode* createNode() {
    void* block = takeBlock(nodeBytes());
    if (block == nullptr) {
        outOfMemory();
    }
    ++tree.liveNodes;
    if (tree.liveNodes > tree.peakNodes) {
        tree.peakNodes = tree.liveNodes;
    }
    return static_cast<OctNode*>(block);
}

NodeReservation::NodeReservation() {
    const std::lock_guard<std::mutex> lock(reservationsMutex);
    reservations.push_back(this);
}

NodeReservation::~NodeReservation() {
    // Settling comes first so that the nodes created are counted in tree and the unused blocks are
    // back in the pool before the reservation disappears from the report's list.
    settle();
    const std::lock_guard<std::mutex> lock(reservationsMutex);
    std::erase(reservations, this);
}

OctNode* NodeReservation::create() {
    if (available == 0) {
        // A run shorter than RunBlocks is still usable; only an empty one means that memory is
        // exhausted.
        available = reserveBlocks(nodeBytes(), blocks, RunBlocks);
        if (available == 0) {
            outOfMemory();
        }
    }
    void* block = blocks[--available];
    std::memset(block, 0, nodeBytes());
    // A separate load and store is enough because one thread alone writes this count; it is atomic
    // only so that another thread's report can read it meanwhile.
    createdCount.store(createdCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return static_cast<OctNode*>(block);
}

void NodeReservation::giveBack(OctNode* node) {
    assert(available < RunBlocks);
    // The block goes back on top of the stack, so the next create() hands out the same one.
    blocks[available++] = node;
    createdCount.store(createdCount.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
}

void NodeReservation::settle() {
    tree.liveNodes += createdCount.load(std::memory_order_relaxed);
    tree.peakNodes = std::max(tree.peakNodes, tree.liveNodes); // only creations since the last
    // Zeroing makes a repeated settle harmless: the one in the destructor adds only what was
    // created since.
    createdCount.store(0, std::memory_order_relaxed);
    while (available > 0) {
        returnBlock(blocks[--available]);
    }
}

void freeNode(OctNode* node) {
    if (node != nullptr) {
        assert(tree.liveNodes > 0);
        --tree.liveNodes;
        returnBlock(node);
    }
}

void createRoot() {
    releaseTree();
    tree.root = createNode();
}

void releaseTree() {
    if (tree.root != nullptr) {
        releaseDescendants(tree.root);
        freeNode(tree.root);
        tree.root = nullptr;
    }
    tree.liveNodes = 0;
    tree.peakNodes = 0;
}

int64_t insertPoint(Vec3f p, int32_t maxDepth, int32_t weight) {
    assert(tree.root != nullptr);
    OctNode* node = tree.root;
    DescentBox box(runConfig.domainMin, runConfig.domainMax - runConfig.domainMin);
    int64_t layer = 0;
    // Iterative descent; the counts of the nodes on the path are raised in the same order as
    // a recursion would raise them on the way back (the order is not observable).
    for (int32_t depth = 0;; ++depth) {
        // The step is taken before the depth test because the node at maxDepth also needs the
        // octant of p for its octantCounts entry. With maxDepth 0 only the root is counted and the
        // layer is 0.
        const int k = box.step(p);
        if (runConfig.pts_node) {
            *nodePointCount(node) += weight;
        } else {
            octantCounts(node)[k] += weight;
        }
        if (depth >= maxDepth) {
            return layer;
        }
        // Bit 2 of the child index is the z bit, so the layer gathers one binary digit per level:
        // children 5, 2, 7 give 1, then 2, then 5.
        layer = 2 * layer + (k >> 2);
        OctNode** slots = children(node);
        if (slots[k] == nullptr) {
            slots[k] = createNode();
        }
        node = slots[k];
    }
}

int64_t leafLayer(Vec3f p, int32_t maxDepth) {
    DescentBox box(runConfig.domainMin, runConfig.domainMax - runConfig.domainMin);
    int64_t layer = 0;
    for (int32_t depth = 0; depth < maxDepth; ++depth) {
        // One step per level above maxDepth, with the same box and the same z bit as insertPoint,
        // keeps the two results equal.
        layer = 2 * layer + (box.step(p) >> 2);
    }
    return layer;
}

void unlinkNeighbours(OctNode* node) {
    if (runConfig.wavelet != Wavelet::Daub4) {
        return;
    }
    for (int slot = 0; slot < NeighbourSlots; ++slot) {
        OctNode* other = neighbour(node, slot);
        if (other != nullptr) {
            // Only the neighbours' pointers back to node are cleared; its own stay set, which
            // suits a node about to be freed.
            setNeighbour(other, oppositeSlot(slot), nullptr);
        }
    }
}

void releaseDescendants(OctNode* node) {
    OctNode** slots = children(node);
    for (int k = 0; k < 8; ++k) {
        if (slots[k] != nullptr) {
            releaseChild(node, k);
        }
    }
}

void releaseChild(OctNode* parent, int k) {
    assert(k >= 0 && k < 8);
    OctNode** slots = children(parent);
    OctNode* child = slots[k];
    if (child == nullptr) {
        return;
    }
    // Unlinking reads the child's own neighbour pointers, so it has to happen while the child's
    // block is still held. Without it, neighbours would keep pointers to a block that the pool may
    // hand out again.
    unlinkNeighbours(child);
    releaseDescendants(child);
    freeNode(child);
    slots[k] = nullptr;
}

void cutBelowSlabDepth() {
    cutBelow(tree.root, 0);
}

OctNode* unitCubeNode() {
    if (runConfig.wavelet != Wavelet::Daub4 || tree.root == nullptr) {
        return nullptr;
    }
    OctNode* lowerOctant = children(tree.root)[childIndex(0, 0, 0)]; // [-1, 1) per axis
    // The upper octant on every axis of [-1, 1) is [0, 1), the unit cube, two levels below the
    // root.
    return lowerOctant != nullptr ? children(lowerOctant)[childIndex(1, 1, 1)] : nullptr;
}

void fillInCoarseTree() {
    if (runConfig.wavelet == Wavelet::Haar) {
        fillBelow(tree.root, 0);
    } else if (OctNode* unitCube = unitCubeNode()) {
        // Depth is counted from the root, so starting at UnitCubeDepth makes the filling stop at
        // the same slabDepth as with Haar.
        fillBelow(unitCube, UnitCubeDepth);
    }
}

void releaseFineLevels(int32_t end) {
    releaseFineLevelsBelow(tree.root, runConfig.cellsPerAxis, 0, end, 0);
}

void releaseFinishedSlabs(int32_t end) {
    // The recursion releases only children of the node it is given, so the root survives whatever
    // end is.
    releaseFinishedBelow(tree.root, runConfig.cellsPerAxis, 0, end);
}
