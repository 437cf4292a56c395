#include "slabwave/octree/dual_walk.h"

#include "slabwave/octree/haar_synthesis.h"
#include "slabwave/octree/tree.h"

#include <algorithm>
#include <new>

namespace {

// Bit of an 8-array position (4x + 2y + z) along an axis (0 x, 1 y, 2 z).
constexpr int positionBit(int position, int axis) {
    return (position >> (2 - axis)) & 1;
}

// The fixed orders of the recursion, for both walks. Visitors act in visit order: the
// surface writes its triangles in the order the walk reaches them, the blur adds its terms to
// floats in that order, the links and the prune counts are made in that order. So the output
// bytes depend on these orders, and they must not change. The two walks visit a cell's
// children alike but the sub-elements of a face in different orders; each is kept.

// The 8 children of a cell, by position: the lower z half (positions 4x + 2y) first.
constexpr int CellChildOrder[8] = {0, 2, 4, 6, 1, 3, 5, 7};

// Groups of an 8-array: the four faces across each axis, the two edges along each axis.
constexpr int FaceGroups[3][4][2] = {{{0, 4}, {2, 6}, {1, 5}, {3, 7}},
                                     {{0, 2}, {4, 6}, {1, 3}, {5, 7}},
                                     {{0, 1}, {2, 3}, {4, 5}, {6, 7}}};
constexpr int EdgeGroups[3][2][4] = {
    {{0, 1, 2, 3}, {4, 5, 6, 7}}, {{0, 1, 4, 5}, {2, 3, 6, 7}}, {{0, 2, 4, 6}, {1, 3, 5, 7}}};

// One step of a subdivided element: its inner faces across, or inner edges along, an axis.
struct InnerStep {
    bool faces; // false: edges
    int axis;
};

// Below a cell's children: the cells (CellChildOrder), faces across x, y, z, edges along
// x, y, z, then the vertex.
constexpr InnerStep CellInnerOrder[6] = {{true, 0},  {true, 1},  {true, 2},
                                         {false, 0}, {false, 1}, {false, 2}};

// Below a face across each axis, per walk (ReadOnlyChildRule::Walk, RefiningChildRule::Walk);
// the vertex follows.
constexpr InnerStep FaceInnerOrder[2][3][3] = {
    {{{true, 0}, {false, 2}, {false, 1}},
     {{true, 1}, {false, 2}, {false, 0}},
     {{false, 0}, {false, 1}, {true, 2}}},
    {{{true, 0}, {false, 1}, {false, 2}},
     {{false, 0}, {true, 1}, {false, 2}},
     {{false, 0}, {false, 1}, {true, 2}}},
};

// Below an edge: the edges along its own axis, then the vertex. Below a vertex: the vertex.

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

// The place of the child with octant bits (cx, cy, cz) of parent: corner, size and depth;
// not a stand-in.
void placeChild(const DualCell& parent, int cx, int cy, int cz, DualCell& child) {
    const auto size = static_cast<int16_t>(parent.size >> 1);
    child.x = static_cast<int16_t>(parent.x + cx * size);
    child.y = static_cast<int16_t>(parent.y + cy * size);
    child.z = static_cast<int16_t>(parent.z + cz * size);
    child.size = size;
    child.depth = static_cast<uint8_t>(parent.depth + 1);
    child.standIn = 0;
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

// The four recursion bodies, one instance per child rule (no virtual call but the
// visitor's).
template <class ChildRule> class Recursion {
  public:
    Recursion(DualVisitor& visitor, const ChildRule& rule) : visitor_(visitor), rule_(rule) {}

    // Operations whose cells all lie at splitDepth or deeper go to defer instead of running.
    void deferFrom(int32_t splitDepth, const std::function<void(const DeferredDualCall&)>* defer) {
        splitDepth_ = splitDepth;
        defer_ = defer;
    }

    void run(const DeferredDualCall& call) {
        switch (call.kind) {
        case DeferredDualCall::Kind::Cell:
            cellProc(call.cells[0]);
            break;
        case DeferredDualCall::Kind::Face:
            faceProc(call.cells, call.axis);
            break;
        case DeferredDualCall::Kind::Edge:
            edgeProc(call.cells, call.axis);
            break;
        case DeferredDualCall::Kind::Vertex:
            vertexProc(call.cells);
            break;
        }
    }

    void cellProc(const DualCell& cell) {
        if (deferred(DeferredDualCall::Kind::Cell, &cell, 1, 0)) {
            return;
        }
        if (!visitor_.visitCell(cell) || cell.node == nullptr) {
            return;
        }
        CellArray<8> eight;
        buildAround(CellSources, &cell, eight.cells());
        for (int position : CellChildOrder) {
            cellProc(eight[position]);
        }
        for (const InnerStep& step : CellInnerOrder) {
            inner(step, eight.cells());
        }
        vertexProc(eight.cells());
    }

    void faceProc(const DualCell* cells, int axis) {
        if (deferred(DeferredDualCall::Kind::Face, cells, 2, axis)) {
            return;
        }
        if (!visitor_.visitFace(cells, axis) || !rule_.subdivides(cells, 2, axis)) {
            return;
        }
        CellArray<8> eight;
        buildAround(FaceSources[axis], cells, eight.cells());
        for (const InnerStep& step : FaceInnerOrder[ChildRule::Walk][axis]) {
            inner(step, eight.cells());
        }
        vertexProc(eight.cells());
    }

    void edgeProc(const DualCell* cells, int axis) {
        if (deferred(DeferredDualCall::Kind::Edge, cells, 4, axis)) {
            return;
        }
        if (!visitor_.visitEdge(cells, axis) || !rule_.subdivides(cells, 4, axis)) {
            return;
        }
        CellArray<8> eight;
        buildAround(EdgeSources[axis], cells, eight.cells());
        innerEdges(eight.cells(), axis);
        vertexProc(eight.cells());
    }

    void vertexProc(const DualCell* cells) {
        if (deferred(DeferredDualCall::Kind::Vertex, cells, 8, 0)) {
            return;
        }
        if (!visitor_.visitVertex(cells) || !rule_.subdivides(cells, 8, 0)) {
            return;
        }
        CellArray<8> eight;
        buildAround(VertexSources, cells, eight.cells());
        vertexProc(eight.cells());
    }

  private:
    bool deferred(DeferredDualCall::Kind kind, const DualCell* cells, int count, int axis) {
        if (defer_ == nullptr) {
            return false;
        }
        for (int i = 0; i < count; ++i) {
            if (cells[i].depth < splitDepth_) {
                return false;
            }
        }
        DeferredDualCall call;
        call.kind = kind;
        call.axis = static_cast<uint8_t>(axis);
        std::copy(cells, cells + count, call.cells);
        (*defer_)(call);
        return true;
    }

    // The 8 children of a cell (CellSources, cells the one cell), or the 8 cells around a
    // face, edge or vertex.
    void buildAround(const ChildSourceRow& sources, const DualCell* cells, DualCell* eight) {
        for (int position = 0; position < 8; ++position) {
            const ChildSource& s = sources.at[position];
            rule_.writeChild(cells[s.cell], s.bits[0], s.bits[1], s.bits[2], eight[position]);
        }
    }

    void inner(const InnerStep& step, const DualCell* eight) {
        if (step.faces) {
            innerFaces(eight, step.axis);
        } else {
            innerEdges(eight, step.axis);
        }
    }

    void innerFaces(const DualCell* eight, int axis) {
        if (axis == 2) { // the pairs (0, 1), (2, 3), (4, 5), (6, 7) lie side by side already
            for (int i = 0; i < 4; ++i) {
                faceProc(eight + 2 * i, axis);
            }
            return;
        }
        CellArray<2> pair;
        for (const auto& group : FaceGroups[axis]) {
            gather(eight, group, pair.cells());
            faceProc(pair.cells(), axis);
        }
    }

    void innerEdges(const DualCell* eight, int axis) {
        if (axis == 0) { // the quads (0, 1, 2, 3) and (4, 5, 6, 7) lie side by side already
            edgeProc(eight, axis);
            edgeProc(eight + 4, axis);
            return;
        }
        CellArray<4> quad;
        for (const auto& group : EdgeGroups[axis]) {
            gather(eight, group, quad.cells());
            edgeProc(quad.cells(), axis);
        }
    }

    DualVisitor& visitor_;
    const ChildRule rule_;
    int32_t splitDepth_ = 0;
    const std::function<void(const DeferredDualCall&)>* defer_ = nullptr;
};

} // namespace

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

// ---- the read-only rule ----

void ReadOnlyChildRule::settle() {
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

void ReadOnlyChildRule::writeChild(const DualCell& parent, int cx, int cy, int cz,
                                   DualCell& child) const {
    if (parent.node == nullptr) {
        child = parent;
        child.standIn = 1;
        return;
    }
    OctNode* node = parent.node;
    const int e = childIndex(cx, cy, cz);
    child.node = children(node)[e];
    child.points = ptsNode_ ? *nodePointCount(node) : octantCounts(node)[e];
    child.pruneSlot = hasPruneData_ ? pruneData(node) + e : nullptr;
    child.blurSlot = hasBlurValues_ ? blurValues(node) + e : nullptr;
    placeChild(parent, cx, cy, cz, child);
    switch (valueRule_) {
    case ValueRule::FunctionValues:
        child.value = functionValues(node)[e];
        break;
    case ValueRule::HaarSynthesis:
        child.value = haarChildValue(coeffs(node), cx, cy, cz, parent.value);
        break;
    case ValueRule::None:
        child.value = 0.0f; // not derived; no visitor reads it in this configuration
        break;
    }
}

bool ReadOnlyChildRule::subdivides(const DualCell* cells, int count, int /*axis*/) const {
    return anyNode(cells, count);
}

// ---- the refining rule ----

void RefiningChildRule::settle() {
    ptsNode_ = runConfig.pts_node;
}

void RefiningChildRule::writeChild(const DualCell& parent, int cx, int cy, int cz,
                                   DualCell& child) const {
    const int e = childIndex(cx, cy, cz);
    OctNode** slots = children(parent.node);
    if (slots[e] == nullptr) {
        slots[e] = reservation_ != nullptr ? reservation_->create() : createNode();
    }
    child.node = slots[e];
    child.value = 0.0f;
    child.pruneSlot = nullptr;
    child.blurSlot = nullptr;
    child.points = ptsNode_ ? *nodePointCount(parent.node) : octantCounts(parent.node)[e];
    placeChild(parent, cx, cy, cz, child);
}

bool RefiningChildRule::subdivides(const DualCell* cells, int count, int axis) const {
    return anyNode(cells, count) && pointsAround(cells, count, axis, ptsNode_) != 0;
}

// ---- the walk ----

template <class ChildRule> void BasicDualWalk<ChildRule>::walk(OctNode* root) {
    rule_.settle();
    Recursion<ChildRule>(visitor_, rule_).cellProc(makeRootCell(root, scratch_));
}

template <class ChildRule>
void BasicDualWalk<ChildRule>::walkDeferring(
    OctNode* root, int32_t splitDepth, const std::function<void(const DeferredDualCall&)>& defer) {
    rule_.settle();
    Recursion<ChildRule> recursion(visitor_, rule_);
    recursion.deferFrom(splitDepth, &defer);
    recursion.cellProc(makeRootCell(root, scratch_));
}

template <class ChildRule>
void BasicDualWalk<ChildRule>::runDeferred(const DeferredDualCall& call,
                                           DualVisitor& visitor) const {
    Recursion<ChildRule>(visitor, rule_).run(call);
}

template class BasicDualWalk<ReadOnlyChildRule>;
template class BasicDualWalk<RefiningChildRule>;
