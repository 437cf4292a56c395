/*
 * Adds weighted neighbour values into blur slots while a dual walk visits cells, faces, edges and
 * vertices. The whole-tree and the slab visitor share the same helpers and differ in the slab test
 * and in the depth a receiver must exceed. The code only adds and never clears a slot, so a
 * repeated visit would count a neighbour twice.
 */
#include "slabwave/wavelet/blur.h"

#include "slabwave/config/run_config.h"
#include "slabwave/octree/tree.h"
#include "slabwave/octree/z_halves.h"
#include "slabwave/wavelet/evaluation.h"
#include "slabwave/wavelet/iso_value.h"

#include <cstdio>

namespace {

// Each axis on which giver and receiver differ turns a factor 1/2 into 1/4. One cell, 6 faces, 12
// edges and 8 corners sum to 1/8 + 6/16 + 12/32 + 8/64 = 1.
constexpr double CellWeight = 0.125;
constexpr double FaceWeight = 0.0625;
constexpr double EdgeWeight = 0.03125;
constexpr double VertexWeight = 0.015625;

// The sum is rounded to float at each addition, so the visiting order can change the last bits.
void receive(const DualCell& receiver, const DualCell& giver, double weight) {
    *receiver.blurSlot = static_cast<float>(*receiver.blurSlot + giver.value * weight);
}

// The blur of one element; minDepth is the depth a receiver must exceed (-1 for all).
void blurCell(const DualCell& c0, int minDepth) {
    if (c0.depth > minDepth) {
        receive(c0, c0, CellWeight);
    }
}

// Equal depths satisfy both tests and the cells exchange values; at depths 7 and 5 only the cell
// at 7 receives.
void blurFace(const DualCell* c, int minDepth) {
    if (c[0].depth >= c[1].depth && c[0].depth > minDepth) {
        receive(c[0], c[1], FaceWeight);
    }
    if (c[1].depth >= c[0].depth && c[1].depth > minDepth) {
        receive(c[1], c[0], FaceWeight);
    }
}

// Each cell receives from the cell diagonally across (count - 1 - m).
void blurDiagonals(const DualCell* c, int count, double weight, int minDepth) {
    for (int m = 0; m < count; ++m) {
        // Opposite positions add up to count - 1: 0 and 3, 1 and 2 around an edge; 1 and 6, for
        // example, around a vertex.
        const DualCell& across = c[count - 1 - m];
        // A cell with standIn set does not receive here, yet it still gives to the cell across.
        if (c[m].depth >= across.depth && c[m].standIn == 0 && c[m].depth > minDepth) {
            receive(c[m], across, weight);
        }
    }
}

// With slabDepth 5 this returns 6, so receivers start at depth 7.
int slabMinDepth() {
    return runConfig.slabDepth + 1;
}

} // namespace

bool BlurVisitor::visitCell(const DualCell& c0) {
    blurCell(c0, -1);
    return true;
}

bool BlurVisitor::visitFace(const DualCell* cells, int /*axis*/) {
    blurFace(cells, -1);
    return true;
}

bool BlurVisitor::visitEdge(const DualCell* cells, int /*axis*/) {
    blurDiagonals(cells, 4, EdgeWeight, -1);
    return true;
}

bool BlurVisitor::visitVertex(const DualCell* cells) {
    blurDiagonals(cells, 8, VertexWeight, -1);
    return true;
}

bool SlabBlurVisitor::visitCell(const DualCell& c0) {
    if (!cellInSlab(c0)) {
        return false;
    }
    blurCell(c0, slabMinDepth());
    return true;
}

bool SlabBlurVisitor::visitFace(const DualCell* cells, int axis) {
    if (!faceInSlab(cells, axis)) {
        return false;
    }
    blurFace(cells, slabMinDepth());
    return true;
}

bool SlabBlurVisitor::visitEdge(const DualCell* cells, int axis) {
    if (!edgeInSlab(cells, axis)) {
        return false;
    }
    blurDiagonals(cells, 4, EdgeWeight, slabMinDepth());
    return true;
}

bool SlabBlurVisitor::visitVertex(const DualCell* cells) {
    if (!vertexInSlab(cells)) {
        return false;
    }
    blurDiagonals(cells, 8, VertexWeight, slabMinDepth());
    return true;
}

void blurAll() {
    std::printf("blur in memory\n");
    BlurVisitor visitor;
    DualWalk(visitor, !runConfig.eval_pass).walk(tree.root);
}

// Children are handled before their node. A node that reaches into several slabs is done again in
// each, from the sums present at that time.
void sideFlagsFromBlur(int32_t start, int32_t end, OctNode* node, int32_t edge, int32_t z) {
    forEachChildInSlab(node, z, edge, start, end, [&](int, OctNode* child, const ZHalf& half) {
        sideFlagsFromBlur(start, end, child, half.edge, half.z);
    });
    setSideFlags(node, blurValues(node));
}

void blurSlabStage(int32_t start, int32_t end) {
    std::printf("blur slab %d/%d\n", start, runConfig.cellsPerAxis);
    const bool reconstructHaar = !runConfig.eval_pass;
    {
        SlabBlurVisitor visitor(start, end);
        DualWalk(visitor, reconstructHaar).walk(tree.root);
    }
    {
        // The plane at end needs a walk of its own; the slab's sums are ready for the steps below
        // only after both walks.
        SlabBlurVisitor visitor(end);
        DualWalk(visitor, reconstructHaar).walk(tree.root);
    }
    if (!runConfig.stream) {
        updateIsoValue();
    }
    if (runConfig.above_below) {
        // The root spans the whole z axis, hence edge cellsPerAxis and z 0.
        sideFlagsFromBlur(start, end, tree.root, runConfig.cellsPerAxis, 0);
    }
}
