// The tree record and node lifetime: creation, point insertion, the cut after the first pass,
// the completion of the coarse tree, and the two slab-wise releases.
//
// Positions in two systems: insertion works in normalised coordinates (corner and extent of
// each node, starting from the domain box); the releases work in integer cell coordinates
// along z, where the root spans [0, cellsPerAxis) and a child with z bit 1 starts half its
// parent's edge above the parent's z start.
#pragma once

#include "common/vec3f.h"
#include "slabwave/octree/oct_node.h"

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
// standard error when memory is exhausted (the run cannot go on without the node). Blocks
// come from a pool of fixed-size blocks, freed blocks included.
OctNode* createNode();

// Frees one node's block (not its descendants, no unlinking): it goes back to the pool for
// the next createNode. The pool returns its memory once no block of it is in use.
void freeNode(OctNode* node);

// Creates tree.root (freeing an old tree first).
void createRoot();

// Frees the whole tree, root included, and resets the counters.
void releaseTree();

// Inserts one point (normalised position p) below node, creating the nodes on its path down
// to maxDepth; every node on the path, the leaf included, adds weight to its count
// (nodePointCount with pts_node, else the octantCounts entry of the octant holding p). A
// point exactly on a centre plane goes to the lower half; points outside the box go to the
// nearest octant at each level.
void insertPoint(OctNode* node, Vec3f p, int32_t maxDepth, int32_t depth, Vec3f corner,
                 Vec3f extent, int32_t weight);

// With daub4, clears the pointers that node's neighbours hold to it; otherwise nothing.
void unlinkNeighbours(OctNode* node);

// Releases every descendant of node (unlinking each child before its own descendants go) and
// nulls node's children. The node itself stays.
void releaseDescendants(OctNode* node);

// Unlinks, releases the descendants of and frees the child in slot k of parent, and nulls the
// slot. Nothing when the slot is empty.
void releaseChild(OctNode* parent, int k);

// After the first pass, called as cutBelowSlabDepth(root, 0): every node at depth slabDepth
// loses all its descendants.
void cutBelowSlabDepth(OctNode* node, int32_t depth);

// Completes the tree below node down to depth slabDepth with zero-filled nodes.
void fillIn(int32_t depth, OctNode* node);

// First-pass release after the slab ending at end: slab-depth nodes whose z range ends at or
// before end lose their descendants. Called as releaseFineLevels(root, cellsPerAxis, 0, end, 0).
void releaseFineLevels(OctNode* node, int32_t size, int32_t zStart, int32_t end, int32_t depth);

// Second-pass release after the slab ending at end: a child is released whole once its z
// range ends at least one of its own edges before end. Called as
// releaseFinishedSlabs(root, cellsPerAxis, 0, end).
void releaseFinishedSlabs(OctNode* node, int32_t size, int32_t zStart, int32_t end);
