#include "slabwave/octree/dual_walk.h"

#include "slabwave/octree/node_pool.h"

namespace {

// Bit of an 8-array position (4x + 2y + z) along an axis (0 x, 1 y, 2 z).
int positionBit(int position, int axis) {
    return (position >> (2 - axis)) & 1;
}

// Position in an 8-array of the cell with the given bits.
constexpr int positionOf(int x, int y, int z) {
    return 4 * x + 2 * y + z;
}

// Groups of an 8-array: the four faces across each axis, the two edges along each axis.
constexpr int FaceGroups[3][4][2] = {{{0, 4}, {2, 6}, {1, 5}, {3, 7}},
                                     {{0, 2}, {4, 6}, {1, 3}, {5, 7}},
                                     {{0, 1}, {2, 3}, {4, 5}, {6, 7}}};
constexpr int EdgeGroups[3][2][4] = {
    {{0, 1, 2, 3}, {4, 5, 6, 7}}, {{0, 1, 4, 5}, {2, 3, 6, 7}}, {{0, 2, 4, 6}, {1, 3, 5, 7}}};

// Where the cell at an 8-array position around a face, edge or vertex comes from: the index
// of the element's cell it is a child of, and the child's octant bits.
struct ChildSource {
    int cell;
    int bits[3];
};

ChildSource faceChildSource(int position, int axis) {
    ChildSource source{positionBit(position, axis), {0, 0, 0}};
    for (int a = 0; a < 3; ++a) {
        source.bits[a] = positionBit(position, a);
    }
    source.bits[axis] = 1 - source.bits[axis];
    return source;
}

ChildSource edgeChildSource(int position, int axis) {
    const int u = axis == 0 ? 1 : 0; // the two other axes, in x, y, z order
    const int v = axis == 2 ? 1 : 2;
    const int p = positionBit(position, u);
    const int q = positionBit(position, v);
    ChildSource source{2 * p + q, {0, 0, 0}};
    source.bits[axis] = positionBit(position, axis);
    source.bits[u] = 1 - p;
    source.bits[v] = 1 - q;
    return source;
}

ChildSource vertexChildSource(int position) {
    return {
        position,
        {1 - positionBit(position, 0), 1 - positionBit(position, 1), 1 - positionBit(position, 2)}};
}

const DualCell& smallerCell(const DualCell& a, const DualCell& b) {
    return a.size < b.size ? a : b;
}

// Points the refining walk would find in the child of a cell's node, 0 when it is missing.
int64_t pointsInExistingChild(const DualCell& parent, const int bits[3]) {
    const int e = childIndex(bits[0], bits[1], bits[2]);
    if (children(parent.node)[e] == nullptr) {
        return 0;
    }
    return runConfig.pts_node ? *nodePointCount(parent.node) : octantCounts(parent.node)[e];
}

template <class MakeChild>
void buildAround(const DualCell* cells, int count, int axis, DualCell* out, MakeChild make) {
    for (int position = 0; position < 8; ++position) {
        const ChildSource s = count == 2   ? faceChildSource(position, axis)
                              : count == 4 ? edgeChildSource(position, axis)
                                           : vertexChildSource(position);
        out[position] = make(cells[s.cell], s.bits[0], s.bits[1], s.bits[2]);
    }
}

// Sum of the points of the children that buildAround would produce.
int64_t pointsAround(const DualCell* cells, int count, int axis) {
    int64_t sum = 0;
    for (int position = 0; position < 8; ++position) {
        const ChildSource s = count == 2   ? faceChildSource(position, axis)
                              : count == 4 ? edgeChildSource(position, axis)
                                           : vertexChildSource(position);
        sum += pointsInExistingChild(cells[s.cell], s.bits);
    }
    return sum;
}

bool anyNode(const DualCell* cells, int count) {
    for (int i = 0; i < count; ++i) {
        if (cells[i].node != nullptr) {
            return true;
        }
    }
    return false;
}

// Copies the cells of an 8-array group into a small array.
template <int N> void gather(const DualCell* eight, const int (&group)[N], DualCell* out) {
    for (int i = 0; i < N; ++i) {
        out[i] = eight[group[i]];
    }
}

// The recursion common to both walks: the sub-elements of a cell's 8 children, and of the 8
// cells around a face, edge or vertex, in the fixed orders of each walk.
template <class Walk> void recurseFaces(Walk& walk, const DualCell* eight, int axis) {
    DualCell pair[2];
    for (const auto& group : FaceGroups[axis]) {
        gather(eight, group, pair);
        walk.faceProc(pair, axis);
    }
}

template <class Walk> void recurseEdges(Walk& walk, const DualCell* eight, int axis) {
    DualCell quad[4];
    for (const auto& group : EdgeGroups[axis]) {
        gather(eight, group, quad);
        walk.edgeProc(quad, axis);
    }
}

template <class Walk> void recurseCellChildren(Walk& walk, const DualCell* eight) {
    constexpr int CellOrder[8] = {0, 2, 4, 6, 1, 3, 5, 7};
    for (int position : CellOrder) {
        walk.cellProc(eight[position]);
    }
    for (int axis = 0; axis < 3; ++axis) {
        recurseFaces(walk, eight, axis);
    }
    for (int axis = 0; axis < 3; ++axis) {
        recurseEdges(walk, eight, axis);
    }
    walk.vertexProc(eight);
}

} // namespace

bool SlabRange::slabTest(int32_t lo, int32_t key, int32_t hi) const {
    if (zStart < zEnd) {
        return lo < zEnd && hi > zStart && (lo == key || (zStart < key && key < zEnd));
    }
    return lo < zEnd && zStart < hi;
}

bool SlabRange::nearSlabTest(int32_t lo, int32_t key, int32_t size) const {
    return lo < zEnd + size && key + size > zStart - size &&
           (lo == key || (zStart - size < key && key < zEnd + size));
}

bool SlabRange::cellInSlab(const DualCell& q) const {
    return slabTest(q.z, q.z, q.z + q.size);
}

bool SlabRange::faceInSlab(const DualCell* c, int axis) const {
    if (axis == 2) {
        return slabTest(c[0].z, c[1].z, c[1].z + c[1].size);
    }
    const DualCell& m = smallerCell(c[0], c[1]);
    return slabTest(m.z, m.z, m.z + m.size);
}

bool SlabRange::edgeInSlab(const DualCell* c, int axis) const {
    if (axis == 2) {
        const DualCell& m = smallerCell(smallerCell(c[0], c[2]), smallerCell(c[1], c[3]));
        return slabTest(m.z, m.z, m.z + m.size);
    }
    const DualCell& lower = smallerCell(c[0], c[2]);
    const DualCell& upper = smallerCell(c[1], c[3]);
    return slabTest(lower.z, upper.z, upper.z + upper.size);
}

bool SlabRange::vertexInSlab(const DualCell* c) const {
    const DualCell& lower = smallerCell(smallerCell(c[0], c[4]), smallerCell(c[2], c[6]));
    const DualCell& upper = smallerCell(smallerCell(c[1], c[5]), smallerCell(c[3], c[7]));
    return slabTest(lower.z, upper.z, upper.z + upper.size);
}

bool SlabRange::cellNearSlab(const DualCell& q) const {
    return nearSlabTest(q.z, q.z, q.size);
}

bool SlabRange::faceNearSlab(const DualCell* c, int axis) const {
    if (axis == 2) {
        return nearSlabTest(c[0].z, c[1].z, c[1].size);
    }
    const DualCell& m = smallerCell(c[0], c[1]);
    return nearSlabTest(m.z, m.z, m.size);
}

bool SlabRange::edgeNearSlab(const DualCell* c, int axis) const {
    if (axis == 2) {
        const DualCell& m = smallerCell(smallerCell(c[0], c[2]), smallerCell(c[1], c[3]));
        return nearSlabTest(m.z, m.z, m.size);
    }
    const DualCell& lower = smallerCell(c[0], c[2]);
    const DualCell& upper = smallerCell(c[1], c[3]);
    return nearSlabTest(lower.z, upper.z, upper.size);
}

bool SlabRange::vertexNearSlab(const DualCell* c) const {
    const DualCell& lower = smallerCell(smallerCell(c[0], c[4]), smallerCell(c[2], c[6]));
    const DualCell& upper = smallerCell(smallerCell(c[1], c[5]), smallerCell(c[3], c[7]));
    return nearSlabTest(lower.z, upper.z, upper.size);
}

DualCell makeRootCell(OctNode* root, RootCellScratch& scratch) {
    DualCell cell;
    cell.node = root;
    cell.value = 0.0f;
    cell.points = 10000;
    cell.pruneSlot = &scratch.pruneByte;
    cell.blurSlot = scratch.blurFloats;
    cell.size = static_cast<int16_t>(runConfig.cellsPerAxis);
    return cell;
}

// ---- DualWalk ----

void DualWalk::walk(OctNode* root) {
    cellProc(makeRootCell(root, scratch_));
}

DualCell DualWalk::makeChild(const DualCell& parent, int cx, int cy, int cz) const {
    if (parent.node == nullptr) {
        DualCell copy = parent;
        copy.standIn = 1;
        return copy;
    }
    DualCell child;
    child.standIn = 0;
    child.depth = static_cast<uint8_t>(parent.depth + 1);
    child.size = static_cast<int16_t>(parent.size >> 1);
    child.x = static_cast<int16_t>(parent.x + cx * child.size);
    child.y = static_cast<int16_t>(parent.y + cy * child.size);
    child.z = static_cast<int16_t>(parent.z + cz * child.size);
    const int e = childIndex(cx, cy, cz);
    OctNode* node = parent.node;
    child.node = children(node)[e];
    child.blurSlot = nodeLayout.blurValues >= 0 ? blurValues(node) + e : nullptr;
    child.pruneSlot = nodeLayout.pruneData >= 0 ? pruneData(node) + e : nullptr;
    child.points = runConfig.pts_node ? *nodePointCount(node) : octantCounts(node)[e];
    if (runConfig.eval_pass) {
        child.value = functionValues(node)[e];
    } else if (reconstructHaar_ && runConfig.wavelet == Wavelet::Haar) {
        // Haar synthesis: the parent's value plus each coefficient with the sign of the
        // child's octant, summed in the loop order x, y, z (slots 0, 4, 2, 6, 1, 5, 3, 7).
        const float* c = coeffs(node);
        float value = parent.value;
        for (int i = 0; i < 2; ++i) {
            for (int j = 0; j < 2; ++j) {
                for (int k = 0; k < 2; ++k) {
                    const bool isNegative = ((i & cx) ^ (j & cy) ^ (k & cz)) != 0;
                    const float term = c[i + 2 * j + 4 * k];
                    value = isNegative ? value - term : value + term;
                }
            }
        }
        child.value = value;
    } else {
        child.value = 0.0f; // not derived; no visitor reads it in this configuration
    }
    return child;
}

void DualWalk::cellProc(const DualCell& cell) {
    if (!visitor_.visitCell(cell) || cell.node == nullptr) {
        return;
    }
    DualCell eight[8];
    for (int x = 0; x < 2; ++x) {
        for (int y = 0; y < 2; ++y) {
            for (int z = 0; z < 2; ++z) {
                eight[positionOf(x, y, z)] = makeChild(cell, x, y, z);
            }
        }
    }
    recurseCellChildren(*this, eight);
}

void DualWalk::faceProc(const DualCell* cells, int axis) {
    if (!visitor_.visitFace(cells, axis) || !anyNode(cells, 2)) {
        return;
    }
    DualCell eight[8];
    buildAround(cells, 2, axis, eight, [this](const DualCell& p, int cx, int cy, int cz) {
        return makeChild(p, cx, cy, cz);
    });
    if (axis == 0) {
        recurseFaces(*this, eight, 0);
        recurseEdges(*this, eight, 2);
        recurseEdges(*this, eight, 1);
    } else if (axis == 1) {
        recurseFaces(*this, eight, 1);
        recurseEdges(*this, eight, 2);
        recurseEdges(*this, eight, 0);
    } else {
        recurseEdges(*this, eight, 0);
        recurseEdges(*this, eight, 1);
        recurseFaces(*this, eight, 2);
    }
    vertexProc(eight);
}

void DualWalk::edgeProc(const DualCell* cells, int axis) {
    if (!visitor_.visitEdge(cells, axis) || !anyNode(cells, 4)) {
        return;
    }
    DualCell eight[8];
    buildAround(cells, 4, axis, eight, [this](const DualCell& p, int cx, int cy, int cz) {
        return makeChild(p, cx, cy, cz);
    });
    recurseEdges(*this, eight, axis);
    vertexProc(eight);
}

void DualWalk::vertexProc(const DualCell* cells) {
    if (!visitor_.visitVertex(cells) || !anyNode(cells, 8)) {
        return;
    }
    DualCell eight[8];
    buildAround(cells, 8, 0, eight, [this](const DualCell& p, int cx, int cy, int cz) {
        return makeChild(p, cx, cy, cz);
    });
    vertexProc(eight);
}

// ---- RefiningDualWalk ----

void RefiningDualWalk::walk(OctNode* root) {
    cellProc(makeRootCell(root, scratch_));
}

DualCell RefiningDualWalk::makeChildRefining(const DualCell& parent, int cx, int cy, int cz) const {
    DualCell child;
    child.standIn = 0;
    child.depth = static_cast<uint8_t>(parent.depth + 1);
    child.size = static_cast<int16_t>(parent.size >> 1);
    child.x = static_cast<int16_t>(parent.x + cx * child.size);
    child.y = static_cast<int16_t>(parent.y + cy * child.size);
    child.z = static_cast<int16_t>(parent.z + cz * child.size);
    const int e = childIndex(cx, cy, cz);
    OctNode** slots = children(parent.node);
    if (slots[e] == nullptr) {
        slots[e] = createNode();
    }
    child.node = slots[e];
    child.points = runConfig.pts_node ? *nodePointCount(parent.node) : octantCounts(parent.node)[e];
    return child;
}

void RefiningDualWalk::cellProc(const DualCell& cell) {
    if (!visitor_.visitCell(cell) || cell.node == nullptr) {
        return;
    }
    DualCell eight[8];
    for (int x = 0; x < 2; ++x) {
        for (int y = 0; y < 2; ++y) {
            for (int z = 0; z < 2; ++z) {
                eight[positionOf(x, y, z)] = makeChildRefining(cell, x, y, z);
            }
        }
    }
    recurseCellChildren(*this, eight);
}

void RefiningDualWalk::faceProc(const DualCell* cells, int axis) {
    if (!visitor_.visitFace(cells, axis) || !anyNode(cells, 2) ||
        pointsAround(cells, 2, axis) == 0) {
        return;
    }
    DualCell eight[8];
    buildAround(cells, 2, axis, eight, [this](const DualCell& p, int cx, int cy, int cz) {
        return makeChildRefining(p, cx, cy, cz);
    });
    if (axis == 0) {
        recurseFaces(*this, eight, 0);
        recurseEdges(*this, eight, 1);
        recurseEdges(*this, eight, 2);
    } else if (axis == 1) {
        recurseEdges(*this, eight, 0);
        recurseFaces(*this, eight, 1);
        recurseEdges(*this, eight, 2);
    } else {
        recurseEdges(*this, eight, 0);
        recurseEdges(*this, eight, 1);
        recurseFaces(*this, eight, 2);
    }
    vertexProc(eight);
}

void RefiningDualWalk::edgeProc(const DualCell* cells, int axis) {
    if (!visitor_.visitEdge(cells, axis) || !anyNode(cells, 4) ||
        pointsAround(cells, 4, axis) == 0) {
        return;
    }
    DualCell eight[8];
    buildAround(cells, 4, axis, eight, [this](const DualCell& p, int cx, int cy, int cz) {
        return makeChildRefining(p, cx, cy, cz);
    });
    recurseEdges(*this, eight, axis);
    vertexProc(eight);
}

void RefiningDualWalk::vertexProc(const DualCell* cells) {
    if (!visitor_.visitVertex(cells) || !anyNode(cells, 8) || pointsAround(cells, 8, 0) == 0) {
        return;
    }
    DualCell eight[8];
    buildAround(cells, 8, 0, eight, [this](const DualCell& p, int cx, int cy, int cz) {
        return makeChildRefining(p, cx, cy, cz);
    });
    vertexProc(eight);
}
