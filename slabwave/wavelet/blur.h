// Blur of the indicator values: every cell receives its own value and those of its face, edge
// and corner neighbours of the same or coarser depth with the separable weights
// (1/4, 1/2, 1/4) per axis, added into its parent's blurValues through its blurSlot.
#pragma once

#include "slabwave/octree/slab_range.h"

#include <cstdint>

// The whole tree, once after the first pass.
class BlurVisitor : public DualVisitor {
  public:
    bool visitCell(const DualCell& c0) override;
    bool visitFace(const DualCell* cells, int axis) override;
    bool visitEdge(const DualCell* cells, int axis) override;
    bool visitVertex(const DualCell* cells) override;
};

// One slab of the second pass: only cells deeper than slabDepth + 1 receive.
class SlabBlurVisitor : public SlabRange {
  public:
    using SlabRange::SlabRange;

    bool visitCell(const DualCell& c0) override;
    bool visitFace(const DualCell* cells, int axis) override;
    bool visitEdge(const DualCell* cells, int axis) override;
    bool visitVertex(const DualCell* cells) override;
};

// Prints "blur in memory\n" and blurs the whole tree.
void blurAll();

// Stage function: prints "blur slab %d/%d\n", blurs [start, end) and the plane end, with
// stream off recomputes the iso-value, and with above_below recomputes the side flags.
void blurSlabStage(int32_t start, int32_t end);

// Side flags from the blurred values for the nodes whose z range meets [start, end).
void sideFlagsFromBlur(int32_t start, int32_t end, OctNode* node, int32_t edge, int32_t z);
