// Pieces the slabwave unit tests share for building a tree in memory and looking into it: a
// fixture that starts from no tree, inserting points, finding nodes by their place, measuring
// the tree, and calling a dual visitor by the number of cells.
#pragma once

#include "slabwave/config/run_config.h"
#include "slabwave/octree/dual_walk.h"
#include "slabwave/octree/tree.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>

// A test that starts and ends with no tree and the default options.
class FreshTreeTest : public testing::Test {
  protected:
    void SetUp() override {
        releaseTree();
        resetRunConfig();
    }
    void TearDown() override {
        releaseTree();
        resetRunConfig();
    }
};

// Settles the options the way the driver does before the first pass: the consistency rules,
// the node layout, a new root, the derived parameters.
inline void settleOptions() {
    applyConsistencyRules();
    computeNodeLayout();
    createRoot();
    deriveRunParameters();
}

// Inserts a point, in normalised coordinates, down to treeDepth, as the reading stage does.
inline void insertNormalised(Vec3f position) {
    insertPoint(position, runConfig.treeDepth);
}

// A node's depth and integer position per axis at that depth (the root is (0, 0, 0, 0)).
struct Place {
    int depth, x, y, z;
    auto operator<=>(const Place&) const = default;
};

// Every node of the tree with its place, found by walking the children.
struct TreeIndex {
    std::map<Place, OctNode*> byPlace;
    std::map<OctNode*, Place> placeOf;

    TreeIndex() { add(tree.root, {0, 0, 0, 0}); }

    void add(OctNode* node, Place place) {
        byPlace[place] = node;
        placeOf[node] = place;
        for (int k = 0; k < 8; ++k) {
            if (OctNode* child = children(node)[k]) {
                add(child, {place.depth + 1, 2 * place.x + (k & 1), 2 * place.y + ((k >> 1) & 1),
                            2 * place.z + ((k >> 2) & 1)});
            }
        }
    }

    OctNode* at(Place place) const {
        const auto found = byPlace.find(place);
        return found == byPlace.end() ? nullptr : found->second;
    }
};

// Nodes below node, node included, counted by walking the children.
inline int countNodes(OctNode* node) {
    if (node == nullptr) {
        return 0;
    }
    int count = 1;
    for (int k = 0; k < 8; ++k) {
        count += countNodes(children(node)[k]);
    }
    return count;
}

// Depth of the deepest node below node (node itself at depth 0).
inline int deepestDepth(OctNode* node) {
    int deepest = 0;
    for (int k = 0; k < 8; ++k) {
        if (OctNode* child = children(node)[k]) {
            deepest = std::max(deepest, 1 + deepestDepth(child));
        }
    }
    return deepest;
}

// Calls the visitor operation for that many cells: 1 a cell, 2 a face across x, 4 an edge
// along z, otherwise (8) a vertex. Returns what the visitor answered.
inline bool visitByCount(DualVisitor& visitor, const DualCell* cells, int count) {
    switch (count) {
    case 1:
        return visitor.visitCell(cells[0]);
    case 2:
        return visitor.visitFace(cells, 0);
    case 4:
        return visitor.visitEdge(cells, 2);
    default:
        return visitor.visitVertex(cells);
    }
}
