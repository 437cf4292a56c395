#include "slabwave/octree/dual_walk.h"

#include "slabwave/octree/tree.h"

#include <new>

namespace {

// Bit of an 8-array position (4x + 2y + z) along an axis (0 x, 1 y, 2 z).
constexpr int positionBit(int position, int axis) {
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

constexpr ChildSource faceChildSource(int position, int axis) {
    ChildSource source{positionBit(position, axis), {0, 0, 0}};
    for (int a = 0; a < 3; ++a) {
        source.bits[a] = positionBit(position, a);
    }
    source.bits[axis] = 1 - source.bits[axis];
    return source;
}

constexpr ChildSource edgeChildSource(int position, int axis) {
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

constexpr ChildSource vertexChildSource(int position) {
    return {
        position,
        {1 - positionBit(position, 0), 1 - positionBit(position, 1), 1 - positionBit(position, 2)}};
}

// The same sources as tables, one row of 8 per element kind and axis: faces of axis 0, 1, 2,
// edges of axis 0, 1, 2, the vertex, and the 8 children of a cell.
struct ChildSourceRow {
    ChildSource at[8];
};

constexpr ChildSourceRow sourceRow(int kind, int axis) {
    ChildSourceRow row{};
    for (int position = 0; position < 8; ++position) {
        if (kind == 2) {
            row.at[position] = faceChildSource(position, axis);
        } else if (kind == 4) {
            row.at[position] = edgeChildSource(position, axis);
        } else if (kind == 8) {
            row.at[position] = vertexChildSource(position);
        } else {
            row.at[position] = {
                0, {positionBit(position, 0), positionBit(position, 1), positionBit(position, 2)}};
        }
    }
    return row;
}

constexpr ChildSourceRow FaceSources[3] = {sourceRow(2, 0), sourceRow(2, 1), sourceRow(2, 2)};
constexpr ChildSourceRow EdgeSources[3] = {sourceRow(4, 0), sourceRow(4, 1), sourceRow(4, 2)};
constexpr ChildSourceRow VertexSources = sourceRow(8, 0);
constexpr ChildSourceRow CellSources = sourceRow(1, 0);

const ChildSourceRow& sourcesAround(int count, int axis) {
    return count == 2 ? FaceSources[axis] : count == 4 ? EdgeSources[axis] : VertexSources;
}

// Sign of coefficient entry i + 2j + 4k in the Haar synthesis of the child with octant bits
// (cx, cy, cz): true (subtract) when (i and cx) xor (j and cy) xor (k and cz) is 1.
constexpr bool haarSubtracts(int i, int j, int k, int cx, int cy, int cz) {
    return ((i & cx) ^ (j & cy) ^ (k & cz)) != 0;
}

const DualCell& smallerCell(const DualCell& a, const DualCell& b) {
    return a.size < b.size ? a : b;
}

// Points the refining walk would find in the child of a cell's node, 0 when it is missing.
int64_t pointsInExistingChild(const DualCell& parent, const int bits[3], bool ptsNode) {
    const int e = childIndex(bits[0], bits[1], bits[2]);
    if (children(parent.node)[e] == nullptr) {
        return 0;
    }
    return ptsNode ? *nodePointCount(parent.node) : octantCounts(parent.node)[e];
}

// Sum of the points of the children that the refining walk's subdivision would produce.
int64_t pointsAround(const DualCell* cells, int count, int axis, bool ptsNode) {
    const ChildSourceRow& sources = sourcesAround(count, axis);
    int64_t sum = 0;
    for (const ChildSource& s : sources.at) {
        sum += pointsInExistingChild(cells[s.cell], s.bits, ptsNode);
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

// Room for N cells on the walk's stack, left unset: every cell is written in full before it
// is read, so the cells are not zero-filled first (that filling was a large part of a walk's
// time). The storage holds DualCell objects once written (they are plain aggregates).
template <int N> class CellArray {
  public:
    DualCell* cells() { return std::launder(reinterpret_cast<DualCell*>(storage_)); }
    DualCell& operator[](int i) { return cells()[i]; }

  private:
    alignas(DualCell) unsigned char storage_[N * sizeof(DualCell)];
};

// Copies the cells of an 8-array group into a small array.
template <int N> void gather(const DualCell* eight, const int (&group)[N], DualCell* out) {
    for (int i = 0; i < N; ++i) {
        out[i] = eight[group[i]];
    }
}

// The recursion common to both walks: the sub-elements of a cell's 8 children, and of the 8
// cells around a face, edge or vertex, in the fixed orders of each walk.
template <class Walk> void recurseFaces(Walk& walk, const DualCell* eight, int axis) {
    if (axis == 2) { // the pairs (0, 1), (2, 3), (4, 5), (6, 7) lie side by side already
        for (int i = 0; i < 4; ++i) {
            walk.faceProc(eight + 2 * i, axis);
        }
        return;
    }
    CellArray<2> pair;
    for (const auto& group : FaceGroups[axis]) {
        gather(eight, group, pair.cells());
        walk.faceProc(pair.cells(), axis);
    }
}

template <class Walk> void recurseEdges(Walk& walk, const DualCell* eight, int axis) {
    if (axis == 0) { // the quads (0, 1, 2, 3) and (4, 5, 6, 7) lie side by side already
        walk.edgeProc(eight, axis);
        walk.edgeProc(eight + 4, axis);
        return;
    }
    CellArray<4> quad;
    for (const auto& group : EdgeGroups[axis]) {
        gather(eight, group, quad.cells());
        walk.edgeProc(quad.cells(), axis);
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

void DualWalk::settleChildRules() {
    ptsNode_ = runConfig.pts_node;
    hasBlurValues_ = nodeLayout.blurValues >= 0;
    hasPruneData_ = nodeLayout.pruneData >= 0;
    if (runConfig.eval_pass) {
        valueRule_ = ValueRule::FunctionValues;
    } else if (reconstructHaar_ && runConfig.wavelet == Wavelet::Haar) {
        valueRule_ = ValueRule::HaarSynthesis;
    } else {
        valueRule_ = ValueRule::None;
    }
}

void DualWalk::walk(OctNode* root) {
    settleChildRules();
    cellProc(makeRootCell(root, scratch_));
}

void DualWalk::writeChild(const DualCell& parent, int cx, int cy, int cz, DualCell& child) const {
    if (parent.node == nullptr) {
        child = parent;
        child.standIn = 1;
        return;
    }
    OctNode* node = parent.node;
    const int e = childIndex(cx, cy, cz);
    const auto size = static_cast<int16_t>(parent.size >> 1);
    child.node = children(node)[e];
    child.points = ptsNode_ ? *nodePointCount(node) : octantCounts(node)[e];
    child.pruneSlot = hasPruneData_ ? pruneData(node) + e : nullptr;
    child.blurSlot = hasBlurValues_ ? blurValues(node) + e : nullptr;
    child.x = static_cast<int16_t>(parent.x + cx * size);
    child.y = static_cast<int16_t>(parent.y + cy * size);
    child.z = static_cast<int16_t>(parent.z + cz * size);
    child.size = size;
    child.depth = static_cast<uint8_t>(parent.depth + 1);
    child.standIn = 0;
    switch (valueRule_) {
    case ValueRule::FunctionValues:
        child.value = functionValues(node)[e];
        break;
    case ValueRule::HaarSynthesis: {
        // Haar synthesis: the parent's value plus each coefficient with the sign of the
        // child's octant, summed in the loop order x, y, z (slots 0, 4, 2, 6, 1, 5, 3, 7).
        const float* c = coeffs(node);
        float value = parent.value;
        for (int i = 0; i < 2; ++i) {
            for (int j = 0; j < 2; ++j) {
                for (int k = 0; k < 2; ++k) {
                    const float term = c[i + 2 * j + 4 * k];
                    value = haarSubtracts(i, j, k, cx, cy, cz) ? value - term : value + term;
                }
            }
        }
        child.value = value;
        break;
    }
    case ValueRule::None:
        child.value = 0.0f; // not derived; no visitor reads it in this configuration
        break;
    }
}

DualCell DualWalk::makeChild(const DualCell& parent, int cx, int cy, int cz) const {
    DualCell child;
    writeChild(parent, cx, cy, cz, child);
    return child;
}

void DualWalk::cellProc(const DualCell& cell) {
    if (!visitor_.visitCell(cell) || cell.node == nullptr) {
        return;
    }
    CellArray<8> eight;
    for (int position = 0; position < 8; ++position) {
        const ChildSource& s = CellSources.at[position];
        writeChild(cell, s.bits[0], s.bits[1], s.bits[2], eight[position]);
    }
    recurseCellChildren(*this, eight.cells());
}

void DualWalk::faceProc(const DualCell* cells, int axis) {
    if (!visitor_.visitFace(cells, axis) || !anyNode(cells, 2)) {
        return;
    }
    CellArray<8> eight;
    for (int position = 0; position < 8; ++position) {
        const ChildSource& s = FaceSources[axis].at[position];
        writeChild(cells[s.cell], s.bits[0], s.bits[1], s.bits[2], eight[position]);
    }
    if (axis == 0) {
        recurseFaces(*this, eight.cells(), 0);
        recurseEdges(*this, eight.cells(), 2);
        recurseEdges(*this, eight.cells(), 1);
    } else if (axis == 1) {
        recurseFaces(*this, eight.cells(), 1);
        recurseEdges(*this, eight.cells(), 2);
        recurseEdges(*this, eight.cells(), 0);
    } else {
        recurseEdges(*this, eight.cells(), 0);
        recurseEdges(*this, eight.cells(), 1);
        recurseFaces(*this, eight.cells(), 2);
    }
    vertexProc(eight.cells());
}

void DualWalk::edgeProc(const DualCell* cells, int axis) {
    if (!visitor_.visitEdge(cells, axis) || !anyNode(cells, 4)) {
        return;
    }
    CellArray<8> eight;
    for (int position = 0; position < 8; ++position) {
        const ChildSource& s = EdgeSources[axis].at[position];
        writeChild(cells[s.cell], s.bits[0], s.bits[1], s.bits[2], eight[position]);
    }
    recurseEdges(*this, eight.cells(), axis);
    vertexProc(eight.cells());
}

void DualWalk::vertexProc(const DualCell* cells) {
    if (!visitor_.visitVertex(cells) || !anyNode(cells, 8)) {
        return;
    }
    CellArray<8> eight;
    for (int position = 0; position < 8; ++position) {
        const ChildSource& s = VertexSources.at[position];
        writeChild(cells[s.cell], s.bits[0], s.bits[1], s.bits[2], eight[position]);
    }
    vertexProc(eight.cells());
}

// ---- RefiningDualWalk ----

void RefiningDualWalk::walk(OctNode* root) {
    ptsNode_ = runConfig.pts_node;
    cellProc(makeRootCell(root, scratch_));
}

void RefiningDualWalk::writeChildRefining(const DualCell& parent, int cx, int cy, int cz,
                                          DualCell& child) const {
    const auto size = static_cast<int16_t>(parent.size >> 1);
    const int e = childIndex(cx, cy, cz);
    OctNode** slots = children(parent.node);
    if (slots[e] == nullptr) {
        slots[e] = createNode();
    }
    child.node = slots[e];
    child.value = 0.0f;
    child.pruneSlot = nullptr;
    child.blurSlot = nullptr;
    child.points = ptsNode_ ? *nodePointCount(parent.node) : octantCounts(parent.node)[e];
    child.x = static_cast<int16_t>(parent.x + cx * size);
    child.y = static_cast<int16_t>(parent.y + cy * size);
    child.z = static_cast<int16_t>(parent.z + cz * size);
    child.size = size;
    child.depth = static_cast<uint8_t>(parent.depth + 1);
    child.standIn = 0;
}

DualCell RefiningDualWalk::makeChildRefining(const DualCell& parent, int cx, int cy, int cz) const {
    DualCell child;
    writeChildRefining(parent, cx, cy, cz, child);
    return child;
}

void RefiningDualWalk::buildAround(const DualCell* cells, int count, int axis, DualCell* eight) {
    const ChildSourceRow& sources = sourcesAround(count, axis);
    for (int position = 0; position < 8; ++position) {
        const ChildSource& s = sources.at[position];
        writeChildRefining(cells[s.cell], s.bits[0], s.bits[1], s.bits[2], eight[position]);
    }
}

void RefiningDualWalk::cellProc(const DualCell& cell) {
    if (!visitor_.visitCell(cell) || cell.node == nullptr) {
        return;
    }
    CellArray<8> eight;
    for (int position = 0; position < 8; ++position) {
        const ChildSource& s = CellSources.at[position];
        writeChildRefining(cell, s.bits[0], s.bits[1], s.bits[2], eight[position]);
    }
    recurseCellChildren(*this, eight.cells());
}

void RefiningDualWalk::faceProc(const DualCell* cells, int axis) {
    if (!visitor_.visitFace(cells, axis) || !anyNode(cells, 2) ||
        pointsAround(cells, 2, axis, ptsNode_) == 0) {
        return;
    }
    CellArray<8> eight;
    buildAround(cells, 2, axis, eight.cells());
    if (axis == 0) {
        recurseFaces(*this, eight.cells(), 0);
        recurseEdges(*this, eight.cells(), 1);
        recurseEdges(*this, eight.cells(), 2);
    } else if (axis == 1) {
        recurseEdges(*this, eight.cells(), 0);
        recurseFaces(*this, eight.cells(), 1);
        recurseEdges(*this, eight.cells(), 2);
    } else {
        recurseEdges(*this, eight.cells(), 0);
        recurseEdges(*this, eight.cells(), 1);
        recurseFaces(*this, eight.cells(), 2);
    }
    vertexProc(eight.cells());
}

void RefiningDualWalk::edgeProc(const DualCell* cells, int axis) {
    if (!visitor_.visitEdge(cells, axis) || !anyNode(cells, 4) ||
        pointsAround(cells, 4, axis, ptsNode_) == 0) {
        return;
    }
    CellArray<8> eight;
    buildAround(cells, 4, axis, eight.cells());
    recurseEdges(*this, eight.cells(), axis);
    vertexProc(eight.cells());
}

void RefiningDualWalk::vertexProc(const DualCell* cells) {
    if (!visitor_.visitVertex(cells) || !anyNode(cells, 8) ||
        pointsAround(cells, 8, 0, ptsNode_) == 0) {
        return;
    }
    CellArray<8> eight;
    buildAround(cells, 8, 0, eight.cells());
    vertexProc(eight.cells());
}
