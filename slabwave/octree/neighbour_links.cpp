#include "slabwave/octree/neighbour_links.h"

#include "slabwave/config/run_config.h"
#include "slabwave/octree/tree.h"

bool hasPopulatedChild(OctNode* node) {
    OctNode* const* kids = children(node);
    if (runConfig.pts_node) {
        return *nodePointCount(node) != 0 && hasChildren(node);
    }
    const int32_t* counts = octantCounts(node);
    for (int i = 0; i < 8; ++i) {
        if (kids[i] != nullptr && counts[i] != 0) {
            return true;
        }
    }
    return false;
}

namespace {

// The node conditions shared by the face, edge and vertex operations: every cell has a node,
// one of them has a populated child, and the cells hold points.
// The cells' own fields are tested first: a quarter of the groups a walk meets hold no
// points, and their children need not be looked at.
bool populatedGroup(const DualCell* cells, int count) {
    int64_t points = 0;
    for (int i = 0; i < count; ++i) {
        if (cells[i].node == nullptr) {
            return false;
        }
        points += cells[i].points;
    }
    if (points == 0) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        if (hasPopulatedChild(cells[i].node)) {
            return true;
        }
    }
    return false;
}

void linkPair(OctNode* lower, OctNode* upper, int plusSlot) {
    setNeighbour(lower, plusSlot, upper);
    setNeighbour(upper, plusSlot - 1, lower);
}

} // namespace

void linkVertexNodes(const DualCell* cells) {
    static constexpr int xPairs[4][2] = {{0, 4}, {1, 5}, {2, 6}, {3, 7}};
    static constexpr int yPairs[4][2] = {{0, 2}, {1, 3}, {4, 6}, {5, 7}};
    static constexpr int zPairs[4][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}};
    for (const auto& pair : xPairs) {
        linkPair(cells[pair[0]].node, cells[pair[1]].node, 1);
    }
    for (const auto& pair : yPairs) {
        linkPair(cells[pair[0]].node, cells[pair[1]].node, 3);
    }
    for (const auto& pair : zPairs) {
        linkPair(cells[pair[0]].node, cells[pair[1]].node, 5);
    }
}

bool NeighbourLinkVisitor::visitCell(const DualCell& c0) {
    return cellNearSlab(c0) && c0.node != nullptr && c0.points != 0 && hasPopulatedChild(c0.node);
}

bool NeighbourLinkVisitor::visitFace(const DualCell* cells, int axis) {
    return faceNearSlab(cells, axis) && populatedGroup(cells, 2);
}

bool NeighbourLinkVisitor::visitEdge(const DualCell* cells, int axis) {
    return edgeNearSlab(cells, axis) && populatedGroup(cells, 4);
}

bool NeighbourLinkVisitor::visitVertex(const DualCell* cells) {
    if (!vertexNearSlab(cells)) {
        return false;
    }
    for (int i = 0; i < 8; ++i) {
        if (cells[i].node == nullptr) {
            return false;
        }
    }
    linkVertexNodes(cells);
    return populatedGroup(cells, 8);
}

void linkNeighboursSlab(int32_t start, int32_t end) {
    {
        NeighbourLinkVisitor visitor(start, end);
        RefiningDualWalk(visitor).walk(tree.root);
    }
    {
        NeighbourLinkVisitor visitor(end);
        RefiningDualWalk(visitor).walk(tree.root);
    }
}

void linkNeighboursAll() {
    NeighbourLinkVisitor visitor(0, runConfig.cellsPerAxis);
    RefiningDualWalk(visitor).walk(tree.root);
}
