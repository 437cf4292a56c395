// Pruning of sparse regions: support counts for every cell of a slab, then deletion of the
// subtrees, one slab thick or thinner, in which no cell is supported. A cell is supported
// when its counter reaches 3: it gets 26 when it holds more than two points, and 1 for each
// same-depth cell touching it when both hold at least two points.
#pragma once

#include "slabwave/octree/slab_range.h"

#include <cstdint>

// Nodes deleted by pruning over the whole run; printed in the report.
extern int32_t prunedNodes;

class PruneCountVisitor : public SlabRange {
  public:
    using SlabRange::SlabRange;

    bool visitCell(const DualCell& c0) override;
    bool visitFace(const DualCell* cells, int axis) override;
    bool visitEdge(const DualCell* cells, int axis) override;
    bool visitVertex(const DualCell* cells) override;
};

// The node in slot, with its z start and edge in cells, examined over the slab [a, b): true
// when it may be removed. Deletes the removable children at depth slabDepth or deeper.
bool pruneSubtree(OctNode** slot, int32_t a, int32_t b, int32_t zStart, int32_t size);

// Stage function: counts support over [a, b) and the plane b, then prunes the slab.
void pruneStage(int32_t a, int32_t b);

// Back to the program-start state (for repeated runs in one process).
void resetPruning();
