/*
 * Thins the tree within a slab: dual walks raise the per-octant counters, then a bottom-up pass
 * releases nodes whose counters stayed low. Cells raise their own counter; faces, edges and
 * vertices raise those of two cells facing each other across them. Counting must be finished
 * before pruneSubtree reads the counters.
 */
#include "slabwave/octree/pruning.h"

#include "slabwave/config/run_config.h"
#include "slabwave/octree/tree.h"
#include "slabwave/octree/z_halves.h"

int32_t prunedNodes = 0;

namespace {

int32_t pruneLevel = 0;

bool isDense(const DualCell& a, const DualCell& b) {
    return a.points >= 2 && b.points >= 2 && a.standIn == 0 && b.standIn == 0;
}

// Counts the pair when it is dense; true when it was counted.
bool countPair(const DualCell& a, const DualCell& b) {
    if (!isDense(a, b)) {
        return false;
    }
    *a.pruneSlot = static_cast<unsigned char>(*a.pruneSlot + 1);
    *b.pruneSlot = static_cast<unsigned char>(*b.pruneSlot + 1);
    return true;
}

} // namespace

bool PruneCountVisitor::visitCell(const DualCell& c0) {
    if (!cellInSlab(c0)) {
        return false;
    }
    // Adding 26 lifts the counter past the 3 at which pruneSubtree keeps a node; a cell with
    // exactly 2 points depends on its dense neighbours for that.
    if (c0.points > 2 && c0.standIn == 0) {
        *c0.pruneSlot = static_cast<unsigned char>(*c0.pruneSlot + 26);
    }
    return true;
}

bool PruneCountVisitor::visitFace(const DualCell* cells, int axis) {
    if (!faceInSlab(cells, axis)) {
        return false;
    }
    return countPair(cells[0], cells[1]);
}

bool PruneCountVisitor::visitEdge(const DualCell* cells, int axis) {
    if (!edgeInSlab(cells, axis)) {
        return false;
    }
    bool counted = countPair(cells[0], cells[3]);
    // countPair stands left of the || so that it runs even when the first pair was counted.
    counted = countPair(cells[1], cells[2]) || counted;
    return counted;
}

bool PruneCountVisitor::visitVertex(const DualCell* cells) {
    if (!vertexInSlab(cells)) {
        return false;
    }
    bool counted = false;
    for (int m = 0; m < 4; ++m) {
        // 7 - m flips all three position bits and so pairs diagonal cells: 0 with 7, 1 with 6, 2
        // with 5, 3 with 4.
        counted = countPair(cells[m], cells[7 - m]) || counted;
    }
    return counted;
}

bool pruneSubtree(OctNode** slot, int32_t a, int32_t b, int32_t zStart, int32_t size) {
    OctNode* node = *slot;
    ++pruneLevel;
    bool result = true;
    for (const ZHalf& half : zHalves(zStart, size)) {
        if (!half.meets(a, b)) {
            continue;
        }
        for (int j = 0; j < 2; ++j) {
            for (int k = 0; k < 2; ++k) {
                const int m = half.firstChild + j + 2 * k;
                if (pointsInNode(node) == 0) {
                    result = false;
                }
                if (pruneData(node)[m] >= 3) {
                    result = false;
                }
                OctNode** childSlot = &children(node)[m];
                if (*childSlot != nullptr) {
                    // The recursion comes first, so deeper levels are thinned even where the child
                    // itself is too coarse to go. Afterwards pruneLevel is back at the child's
                    // depth, 1 for children of the root. A released child leaves result unchanged,
                    // so its parent may go in the same pass.
                    if (pruneSubtree(childSlot, a, b, half.z, half.edge) &&
                        pruneLevel >= runConfig.slabDepth) {
                        releaseChild(node, m);
                        ++prunedNodes;
                    } else {
                        result = false;
                    }
                }
            }
        }
    }
    --pruneLevel;
    return result;
}

void pruneStage(int32_t a, int32_t b) {
    {
        PruneCountVisitor visitor(a, b);
        DualWalk(visitor, false).walk(tree.root);
    }
    {
        PruneCountVisitor visitor(b);
        DualWalk(visitor, false).walk(tree.root);
    }
    // The result is not used: the root itself stays.
    pruneSubtree(&tree.root, a, b, 0, runConfig.cellsPerAxis);
}

void resetPruning() {
    prunedNodes = 0;
    pruneLevel = 0;
}
