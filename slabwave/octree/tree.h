// The tree record and the nodes' lifetime: creation, point insertion, the cut after the first
// pass, the completion of the coarse tree, and the two slab-wise releases. Node blocks come
// from the block pool (block_pool.h).
//
// Positions in two systems: insertion works in normalised coordinates (corner and extent of
// each node, starting from the domain box); the releases work in integer cell coordinates
// along z, where the root spans [0, cellsPerAxis) and a child with z bit 1 starts half its
// parent's edge above the parent's z start (z_halves.h).
#pragma once

#include "common/vec3f.h"
#include "slabwave/octree/oct_node.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

// The process-wide tree. The root is created by the driver before the first pass and is
// never released by the slab releases; releaseTree() frees everything at the end.
struct Tree {
    OctNode* root = nullptr;
    int64_t liveNodes = 0; // nodes currently allocated, root included
    int64_t peakNodes = 0; // most nodes allocated at once during the run
};

extern Tree tree;

// A new node of nodeLayout.nodeSize bytes, all zero. Ends the program with a message on
// standard error when memory is exhausted (the run cannot go on without the node).
OctNode* createNode();

// Node creation on several threads at once, one reservation per thread: each takes a run of
// blocks from the pool at a time (under the pool's lock only then) and hands them out alone.
// While reservations create nodes, nothing else creates or frees any. Nothing depends on which
// blocks the nodes get, so neither the order of creation nor the thread matters.
class NodeReservation {
  public:
    NodeReservation();
    ~NodeReservation();
    NodeReservation(const NodeReservation&) = delete;
    NodeReservation& operator=(const NodeReservation&) = delete;

    // As createNode, from the reservation; out of memory ends the program as there.
    OctNode* create();
    // Takes back the node create() last gave, unused and still all zero (no longer counted).
    void giveBack(OctNode* node);

    // On one thread, once no reservation creates nodes any more: the nodes created join
    // tree.liveNodes (and peakNodes), and the blocks not handed out go back to the pool.
    void settle();

    // Nodes created since the last settle (read by the out-of-memory report of any thread).
    int64_t created() const { return createdCount.load(std::memory_order_relaxed); }

  private:
    static constexpr size_t RunBlocks = 64;
    void* blocks[RunBlocks];
    size_t available = 0;                 // blocks[0, available) are not handed out yet
    std::atomic<int64_t> createdCount{0}; // written by its own thread only
};

// Frees one node's block (not its descendants, no unlinking): it goes back to the pool for
// the next createNode. Nothing for null.
void freeNode(OctNode* node);

// Creates tree.root (freeing an old tree first).
void createRoot();

// Frees the whole tree, root included, and resets the counters.
void releaseTree();

// Inserts one point (normalised position p) below the root, descending from the domain box
// and creating the nodes on its path down to maxDepth; every node on the path, the leaf
// included, adds weight to its count (nodePointCount with pts_node, else the octantCounts
// entry of the octant holding p). A point exactly on a centre plane goes to the lower half;
// points outside the box go to the nearest octant at each level. Returns the z index of the
// point's node at maxDepth (the cell along z at that depth), as leafLayer gives it.
int64_t insertPoint(Vec3f p, int32_t maxDepth, int32_t weight = 1);

// The z index at depth maxDepth of the node that insertPoint would reach for p, from the
// geometry alone. A z decision depends on p.z only, so along points sorted by z the layers never
// go down.
int64_t leafLayer(Vec3f p, int32_t maxDepth);

// With daub4, clears the pointers that node's neighbours hold to it; otherwise nothing.
void unlinkNeighbours(OctNode* node);

// Releases every descendant of node (unlinking each child before its own descendants go) and
// nulls node's children. The node itself stays.
void releaseDescendants(OctNode* node);

// Unlinks, releases the descendants of and frees the child in slot k (0 to 7) of parent, and
// nulls the slot. Nothing when the slot is empty.
void releaseChild(OctNode* parent, int k);

// After the first pass: every node at depth slabDepth loses all its descendants.
void cutBelowSlabDepth();

// With daub4, the node of depth UnitCubeDepth that covers the unit cube; null when it is
// missing or the basis is Haar.
OctNode* unitCubeNode();

// Completes the coarse tree down to depth slabDepth with zero-filled nodes: with Haar the
// whole tree below the root, with daub4 the tree below unitCubeNode() (nothing when that node
// is missing).
void fillInCoarseTree();

// First-pass release after the slab ending at end (cells): slab-depth nodes whose z range
// ends at or before end lose their descendants.
void releaseFineLevels(int32_t end);

// Second-pass release after the slab ending at end (cells): a node is released whole once
// its z range ends at least one of its own edges before end.
void releaseFinishedSlabs(int32_t end);
