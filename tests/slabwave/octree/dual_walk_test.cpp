#include "slabwave/config/run_config.h"
#include "slabwave/octree/dual_walk.h"
#include "slabwave/octree/slab_range.h"
#include "slabwave/octree/tree.h"
#include "tests/slabwave/tree_fixture.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

void configure(Wavelet wavelet, int32_t depth) {
    runConfig.wavelet = wavelet;
    runConfig.depth = depth;
    settleOptions();
}

class DualWalkTest : public FreshTreeTest {};

// One call of a visitor operation: 'C', 'F', 'E' or 'V', the axis (-1 for cells and
// vertices) and the cells as passed.
struct Call {
    char kind;
    int axis;
    std::vector<DualCell> cells;
};

// Records every call and answers with the given rule (true everywhere by default).
class Recorder : public DualVisitor {
  public:
    std::vector<Call> calls;
    std::function<bool(const Call&)> answer = [](const Call&) { return true; };

    bool visitCell(const DualCell& c0) override { return record('C', -1, &c0, 1); }
    bool visitFace(const DualCell* cells, int axis) override { return record('F', axis, cells, 2); }
    bool visitEdge(const DualCell* cells, int axis) override { return record('E', axis, cells, 4); }
    bool visitVertex(const DualCell* cells) override { return record('V', -1, cells, 8); }

    // The kinds and axes of the calls as text, e.g. "C F0 E2 V".
    static std::string shape(const Call& call) {
        std::ostringstream text;
        text << call.kind;
        if (call.axis >= 0) {
            text << call.axis;
        }
        return text.str();
    }

  private:
    bool record(char kind, int axis, const DualCell* cells, int count) {
        calls.push_back({kind, axis, std::vector<DualCell>(cells, cells + count)});
        return answer(calls.back());
    }
};

std::string shapes(const std::vector<Call>& calls, size_t from, size_t count) {
    std::ostringstream text;
    for (size_t i = from; i < from + count && i < calls.size(); ++i) {
        text << (i == from ? "" : " ") << Recorder::shape(calls[i]);
    }
    return text.str();
}

DualCell cellAt(int z, int size) {
    DualCell cell;
    cell.z = static_cast<int16_t>(z);
    cell.size = static_cast<int16_t>(size);
    return cell;
}

} // namespace

TEST_F(DualWalkTest, RootOnlyTreeVisitsNineCellsTwelveFacesSixEdgesOneVertex) {
    configure(Wavelet::Haar, 7);
    Recorder recorder;
    DualWalk(recorder, false).walk(tree.root);
    ASSERT_EQ(recorder.calls.size(), 9u + 12u + 6u + 1u);
    EXPECT_EQ(shapes(recorder.calls, 0, 28), "C C C C C C C C C "
                                             "F0 F0 F0 F0 F1 F1 F1 F1 F2 F2 F2 F2 "
                                             "E0 E0 E1 E1 E2 E2 V");
    const DualCell& root = recorder.calls[0].cells[0];
    EXPECT_EQ(root.node, tree.root);
    EXPECT_EQ(root.points, 10000);
    EXPECT_EQ(root.size, 128);
    EXPECT_EQ(root.depth, 0);
    EXPECT_NE(root.pruneSlot, nullptr);
    EXPECT_NE(root.blurSlot, nullptr);
    // The children come lower z first, each half in (x, y) order (0,0), (0,1), (1,0), (1,1).
    const int expectedCorners[8][3] = {{0, 0, 0},  {0, 64, 0},  {64, 0, 0},  {64, 64, 0},
                                       {0, 0, 64}, {0, 64, 64}, {64, 0, 64}, {64, 64, 64}};
    for (int i = 0; i < 8; ++i) {
        const DualCell& child = recorder.calls[1 + i].cells[0];
        SCOPED_TRACE(i);
        EXPECT_EQ(child.x, expectedCorners[i][0]);
        EXPECT_EQ(child.y, expectedCorners[i][1]);
        EXPECT_EQ(child.z, expectedCorners[i][2]);
        EXPECT_EQ(child.size, 64);
        EXPECT_EQ(child.depth, 1);
        EXPECT_EQ(child.node, nullptr);
        EXPECT_EQ(child.standIn, 0);
    }
    // First face of each axis: positions (0, 4), (0, 2) and (0, 1) of the children.
    const DualCell& xFaceUpper = recorder.calls[9].cells[1];
    const DualCell& yFaceUpper = recorder.calls[13].cells[1];
    const DualCell& zFaceUpper = recorder.calls[17].cells[1];
    EXPECT_EQ(std::make_tuple(xFaceUpper.x, xFaceUpper.y, xFaceUpper.z), std::make_tuple(64, 0, 0));
    EXPECT_EQ(std::make_tuple(yFaceUpper.x, yFaceUpper.y, yFaceUpper.z), std::make_tuple(0, 64, 0));
    EXPECT_EQ(std::make_tuple(zFaceUpper.x, zFaceUpper.y, zFaceUpper.z), std::make_tuple(0, 0, 64));
}

TEST_F(DualWalkTest, FalseForTheRootCellStopsBothWalks) {
    configure(Wavelet::Haar, 7);
    Recorder recorder;
    recorder.answer = [](const Call&) { return false; };
    DualWalk(recorder, false).walk(tree.root);
    EXPECT_EQ(recorder.calls.size(), 1u);
    RefiningDualWalk(recorder).walk(tree.root);
    EXPECT_EQ(recorder.calls.size(), 2u);
    EXPECT_EQ(countNodes(tree.root), 1);
}

TEST_F(DualWalkTest, NodeLessSideOfAFaceStandsInForItsChildren) {
    configure(Wavelet::Haar, 7);
    children(tree.root)[0] = createNode(); // cell (0, 0, 0) of size 64 has a node, (64, 0, 0) not
    Recorder recorder;
    DualWalk(recorder, false).walk(tree.root);
    std::vector<std::tuple<int, int>> lowerCorners; // (y, z) of the node side's children
    for (const Call& call : recorder.calls) {
        if (call.kind != 'F' || call.axis != 0 || call.cells[1].standIn == 0 ||
            call.cells[1].x != 64) {
            continue;
        }
        const DualCell& copy = call.cells[1];
        EXPECT_EQ(copy.node, nullptr);
        EXPECT_EQ(std::make_tuple(copy.y, copy.z, copy.size, copy.depth),
                  std::make_tuple(0, 0, 64, 1));
        const DualCell& child = call.cells[0];
        EXPECT_EQ(child.standIn, 0);
        EXPECT_EQ(child.x, 32);
        EXPECT_EQ(child.size, 32);
        EXPECT_EQ(child.depth, 2);
        lowerCorners.emplace_back(child.y, child.z);
    }
    // The four sub-faces in the order (0, 4), (2, 6), (1, 5), (3, 7) of the face's 8 cells.
    const std::vector<std::tuple<int, int>> expected = {{0, 0}, {32, 0}, {0, 32}, {32, 32}};
    EXPECT_EQ(lowerCorners, expected);
}

TEST_F(DualWalkTest, ChildOfANodeLessCellIsAStandInCopy) {
    configure(Wavelet::Haar, 7);
    DualCell parent;
    parent.value = 2.5f;
    parent.points = 7;
    parent.x = 32;
    parent.y = 16;
    parent.z = 48;
    parent.size = 16;
    parent.depth = 3;
    Recorder recorder;
    const DualCell child = DualWalk(recorder, true).makeChild(parent, 1, 0, 1);
    EXPECT_EQ(child.node, nullptr);
    EXPECT_EQ(child.standIn, 1);
    EXPECT_EQ(std::make_tuple(child.x, child.y, child.z, child.size, child.depth, child.points),
              std::make_tuple(32, 16, 48, 16, 3, 7));
    EXPECT_FLOAT_EQ(child.value, 2.5f);
}

TEST_F(DualWalkTest, ChildTakesTheEntriesOfItsChildIndex) {
    runConfig.eval_pass = true;
    runConfig.blur = true;
    runConfig.prune = true;
    configure(Wavelet::Haar, 7);
    OctNode* node = tree.root;
    for (int e = 0; e < 8; ++e) {
        functionValues(node)[e] = static_cast<float>(10 * e);
        octantCounts(node)[e] = e + 1;
    }
    OctNode* grandchild = createNode();
    children(node)[6] = grandchild; // x 0, y 1, z 1
    DualCell parent;
    parent.node = node;
    parent.x = 64;
    parent.z = 32;
    parent.size = 32;
    parent.depth = 2;
    Recorder recorder;
    const DualWalk walk(recorder, false);
    struct Case {
        int cx, cy, cz;
        int entry; // x bit + 2 y bit + 4 z bit
    };
    const Case cases[] = {{0, 0, 0, 0}, {1, 0, 0, 1}, {0, 1, 0, 2},
                          {0, 0, 1, 4}, {0, 1, 1, 6}, {1, 1, 1, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        const DualCell child = walk.makeChild(parent, c.cx, c.cy, c.cz);
        EXPECT_EQ(child.standIn, 0);
        EXPECT_EQ(child.depth, 3);
        EXPECT_EQ(child.size, 16);
        EXPECT_EQ(std::make_tuple(child.x, child.y, child.z),
                  std::make_tuple(64 + 16 * c.cx, 16 * c.cy, 32 + 16 * c.cz));
        EXPECT_EQ(child.node, c.entry == 6 ? grandchild : nullptr);
        EXPECT_EQ(child.points, c.entry + 1);
        EXPECT_FLOAT_EQ(child.value, static_cast<float>(10 * c.entry));
        EXPECT_EQ(child.blurSlot, blurValues(node) + c.entry);
        EXPECT_EQ(child.pruneSlot, pruneData(node) + c.entry);
    }
}

TEST_F(DualWalkTest, ChildPointsWithPtsNodeAreTheParentsOwnCount) {
    runConfig.pts_node = true;
    configure(Wavelet::Haar, 7);
    *nodePointCount(tree.root) = 42;
    DualCell parent;
    parent.node = tree.root;
    parent.size = 128;
    Recorder recorder;
    for (int e = 0; e < 8; ++e) {
        EXPECT_EQ(DualWalk(recorder, false).makeChild(parent, e & 1, (e >> 1) & 1, e >> 2).points,
                  42);
        EXPECT_EQ(RefiningDualWalk(recorder).makeChild(parent, e & 1, (e >> 1) & 1, e >> 2).points,
                  42);
    }
}

TEST_F(DualWalkTest, HaarSynthesisSignsEachCoefficientByTheChildOctant) {
    configure(Wavelet::Haar, 7);
    const float powers[8] = {1, 2, 4, 8, 16, 32, 64, 128};
    DualCell parent;
    parent.node = tree.root;
    parent.size = 128;
    parent.value = 1000.0f;
    Recorder recorder;
    const DualWalk walk(recorder, true);
    struct Case {
        int cx, cy, cz;
        float expected;
    };
    // Coefficient entry i + 2j + 4k is subtracted when (i cx) xor (j cy) xor (k cz) is 1.
    const Case cases[] = {{0, 0, 0, 1000 + 255},                                 // all added
                          {1, 0, 0, 1000 + 1 - 2 + 4 - 8 + 16 - 32 + 64 - 128},  // by the x bit
                          {0, 1, 1, 1000 + 1 + 2 - 4 - 8 - 16 - 32 + 64 + 128},  // by y xor z
                          {1, 1, 1, 1000 + 1 - 2 - 4 + 8 - 16 + 32 + 64 - 128}}; // by x xor y xor z
    std::copy(powers, powers + 8, coeffs(tree.root));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cx << c.cy << c.cz);
        EXPECT_FLOAT_EQ(walk.makeChild(parent, c.cx, c.cy, c.cz).value, c.expected);
    }
    // Without the flag the value is not derived.
    EXPECT_FLOAT_EQ(DualWalk(recorder, false).makeChild(parent, 0, 0, 0).value, 0.0f);
}

TEST_F(DualWalkTest, HaarSynthesisAddsInLoopOrderXThenYThenZ) {
    configure(Wavelet::Haar, 7);
    // Entries 0, 4, 2 in that order: 0 + 1 + 2^24 rounds to 2^24, minus 2^24 gives 0. In index
    // order (0, 1, 2, ..., 4) the sum would be 1 - 2^24 + 2^24 = 1.
    float* c = coeffs(tree.root);
    c[0] = 1.0f;
    c[4] = 16777216.0f;
    c[2] = -16777216.0f;
    DualCell parent;
    parent.node = tree.root;
    parent.size = 128;
    Recorder recorder;
    EXPECT_EQ(DualWalk(recorder, true).makeChild(parent, 0, 0, 0).value, 0.0f);
}

TEST_F(DualWalkTest, FaceAndEdgeRecursionOrdersOfBothWalks) {
    configure(Wavelet::Haar, 7);
    // A complete tree of depth 2 with every octant counted, so the refining walk allocates
    // nothing and subdivides every element; the visitor stops at the depth-2 elements.
    for (int k = 0; k < 8; ++k) {
        OctNode* child = createNode();
        children(tree.root)[k] = child;
        octantCounts(tree.root)[k] = 1;
        for (int g = 0; g < 8; ++g) {
            children(child)[g] = createNode();
            octantCounts(child)[g] = 1;
        }
    }
    const auto rootOnlyCells = [](const Call& call) {
        return call.kind == 'C' ? call.cells[0].depth == 0 : call.cells[0].depth <= 1;
    };
    // What follows the visit of a depth-1 face or edge, until the next element above depth 2.
    const auto followers = [](const std::vector<Call>& calls, char kind, int axis) {
        for (size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].kind == kind && calls[i].axis == axis && calls[i].cells[0].depth == 1) {
                size_t n = 0;
                while (i + 1 + n < calls.size() && calls[i + 1 + n].cells[0].depth == 2) {
                    ++n;
                }
                return shapes(calls, i + 1, n);
            }
        }
        return std::string("not visited");
    };
    struct Case {
        bool isRefining;
        char kind;
        int axis;
        const char* expected;
    };
    const Case cases[] = {{false, 'F', 0, "F0 F0 F0 F0 E2 E2 E1 E1 V"},
                          {false, 'F', 1, "F1 F1 F1 F1 E2 E2 E0 E0 V"},
                          {false, 'F', 2, "E0 E0 E1 E1 F2 F2 F2 F2 V"},
                          {true, 'F', 0, "F0 F0 F0 F0 E1 E1 E2 E2 V"},
                          {true, 'F', 1, "E0 E0 F1 F1 F1 F1 E2 E2 V"},
                          {true, 'F', 2, "E0 E0 E1 E1 F2 F2 F2 F2 V"},
                          {false, 'E', 0, "E0 E0 V"},
                          {false, 'E', 2, "E2 E2 V"},
                          {true, 'E', 1, "E1 E1 V"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.isRefining ? "refining " : "") << c.kind << c.axis);
        Recorder recorder;
        recorder.answer = rootOnlyCells;
        if (c.isRefining) {
            RefiningDualWalk(recorder).walk(tree.root);
        } else {
            DualWalk(recorder, false).walk(tree.root);
        }
        EXPECT_EQ(followers(recorder.calls, c.kind, c.axis), c.expected);
    }
    EXPECT_EQ(countNodes(tree.root), 1 + 8 + 64);
}

TEST_F(DualWalkTest, RefiningFaceAllocatesOnlyWhenItsWouldBeChildrenHoldPoints) {
    struct Case {
        int32_t countOfFaceChild; // points of the one existing child next to the x face
        int expectedNodes;
    };
    // Root, its 8 children (the cell visit builds them all), the existing grandchild; with
    // points, the x face between children 0 and 1 also builds its 8 cells: 3 more below
    // child 0 (x upper octants 3, 5, 7) and 4 below child 1 (x lower octants).
    const Case cases[] = {{0, 1 + 8 + 1}, {3, 1 + 8 + 1 + 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.countOfFaceChild);
        configure(Wavelet::Haar, 7);
        OctNode* child = createNode();
        children(tree.root)[0] = child;
        children(child)[1] = createNode();
        octantCounts(child)[1] = c.countOfFaceChild;
        Recorder recorder;
        recorder.answer = [](const Call& call) {
            return call.kind != 'C' || call.cells[0].depth == 0;
        };
        RefiningDualWalk(recorder).walk(tree.root);
        EXPECT_EQ(countNodes(tree.root), c.expectedNodes);
        EXPECT_EQ(tree.liveNodes, c.expectedNodes);
        releaseTree();
    }
}

TEST_F(DualWalkTest, SlabPredicatesReduceEachElementToLoKeyHi) {
    enum Kind { Cell, Face, Edge, Vertex };
    struct Case {
        const char* name;
        Kind kind;
        int axis;
        std::vector<std::pair<int, int>> cells; // (z, size) by arrangement position
        int zStart, zEnd;
        bool isIn, isNear;
    };
    const std::pair<int, int> below{6, 2}, at{8, 2}, above{10, 2};
    const std::vector<Case> cases = {
        {"cell inside", Cell, -1, {{12, 4}}, 8, 16, true, true},
        {"cell at the end", Cell, -1, {{16, 4}}, 8, 16, false, true},
        {"cell one own size past the end", Cell, -1, {{20, 4}}, 8, 16, false, false},
        {"cell ending at the start", Cell, -1, {{4, 4}}, 8, 16, false, true},
        {"cell one own size before", Cell, -1, {{0, 4}}, 8, 16, false, false},
        {"cell ending on the plane", Cell, -1, {{12, 4}}, 16, 16, false, true},
        {"cell starting on the plane", Cell, -1, {{16, 4}}, 16, 16, false, true},
        {"cell across the plane", Cell, -1, {{0, 32}}, 16, 16, true, true},
        {"big cell across the slab", Cell, -1, {{0, 32}}, 8, 16, true, true},
        {"z face on the start", Face, 2, {below, at}, 8, 16, false, true},
        {"z face on the start, plane", Face, 2, {below, at}, 8, 8, true, true},
        {"z face inside", Face, 2, {at, above}, 8, 16, true, true},
        {"z face near uses the upper size", Face, 2, {{0, 8}, {8, 2}}, 12, 16, false, false},
        {"x face tie: second cell", Face, 0, {{0, 4}, {8, 4}}, 8, 16, true, true},
        {"y face: smaller cell", Face, 1, {{8, 2}, {0, 16}}, 0, 8, false, true},
        {"z edge: smallest of four", Edge, 2, {{0, 8}, {8, 2}, {0, 8}, {0, 8}}, 0, 8, false, true},
        {"x edge on the start", Edge, 0, {below, at, {0, 8}, {8, 8}}, 8, 16, false, true},
        {"x edge on the start, plane", Edge, 0, {below, at, {0, 8}, {8, 8}}, 8, 8, true, true},
        {"x edge near uses the upper size",
         Edge,
         0,
         {below, at, {0, 8}, {8, 8}},
         12,
         16,
         false,
         false},
        {"y edge tie: second upper cell", Edge, 1, {below, at, below, above}, 8, 16, true, true},
        {"vertex on the start",
         Vertex,
         -1,
         {below, at, below, at, below, at, below, at},
         8,
         16,
         false,
         true},
        {"vertex on the start, plane",
         Vertex,
         -1,
         {below, at, below, at, below, at, below, at},
         8,
         8,
         true,
         true},
        {"vertex tie: last upper cell",
         Vertex,
         -1,
         {below, at, below, at, below, at, below, above},
         8,
         16,
         true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<DualCell> cells;
        for (const auto& [z, size] : c.cells) {
            cells.push_back(cellAt(z, size));
        }
        const SlabRange range =
            c.zStart == c.zEnd ? SlabRange(c.zStart) : SlabRange(c.zStart, c.zEnd);
        bool isIn = false;
        bool isNear = false;
        switch (c.kind) {
        case Cell:
            isIn = range.cellInSlab(cells[0]);
            isNear = range.cellNearSlab(cells[0]);
            break;
        case Face:
            isIn = range.faceInSlab(cells.data(), c.axis);
            isNear = range.faceNearSlab(cells.data(), c.axis);
            break;
        case Edge:
            isIn = range.edgeInSlab(cells.data(), c.axis);
            isNear = range.edgeNearSlab(cells.data(), c.axis);
            break;
        case Vertex:
            isIn = range.vertexInSlab(cells.data());
            isNear = range.vertexNearSlab(cells.data());
            break;
        }
        EXPECT_EQ(isIn, c.isIn);
        EXPECT_EQ(isNear, c.isNear);
    }
}

// Records the elements a slab visitor accepts.
class AcceptedElements : public SlabRange {
  public:
    using SlabRange::SlabRange;
    std::map<std::string, int>* seen = nullptr;

    bool visitCell(const DualCell& c0) override { return note(cellInSlab(c0), {'C', -1, {c0}}); }
    bool visitFace(const DualCell* c, int axis) override {
        return note(faceInSlab(c, axis), {'F', axis, {c, c + 2}});
    }
    bool visitEdge(const DualCell* c, int axis) override {
        return note(edgeInSlab(c, axis), {'E', axis, {c, c + 4}});
    }
    bool visitVertex(const DualCell* c) override {
        return note(vertexInSlab(c), {'V', -1, {c, c + 8}});
    }

    // The element as text: kind and axis, then each cell's corner, size and stand-in mark.
    static std::string key(const Call& call) {
        std::ostringstream text;
        text << Recorder::shape(call);
        for (const DualCell& cell : call.cells) {
            text << ' ' << cell.x << ',' << cell.y << ',' << cell.z << '/' << cell.size
                 << (cell.standIn ? "s" : "");
        }
        return text.str();
    }

  private:
    bool note(bool isAccepted, const Call& call) {
        if (isAccepted) {
            ++(*seen)[key(call)];
        }
        return isAccepted;
    }
};

TEST_F(DualWalkTest, SlabAndPlaneWalksHandEachBoundaryElementToOneSlab) {
    configure(Wavelet::Haar, 4); // 16 cells per axis, 4 slabs of 4 cells, slabDepth 2
    ASSERT_EQ(runConfig.cellsPerSlab, 4);
    ASSERT_EQ(runConfig.slabDepth, 2);
    // As the second pass sees it: complete down to the slab-thick nodes, finer in places.
    fillInCoarseTree();
    OctNode* refined = children(children(tree.root)[0])[7]; // cells 4..8 on every axis
    for (int k = 0; k < 8; ++k) {
        children(refined)[k] = createNode();
    }
    children(children(children(tree.root)[4])[0])[3] = createNode(); // a lone one at z 8
    // The oracle: every element of the unrestricted walk, each listed once.
    Recorder all;
    DualWalk(all, false).walk(tree.root);
    std::map<std::string, int> expected;
    std::map<std::string, int> largestCell;
    for (const Call& call : all.calls) {
        const std::string element = AcceptedElements::key(call);
        ++expected[element];
        for (const DualCell& cell : call.cells) {
            largestCell[element] = std::max<int>(largestCell[element], cell.size);
        }
    }
    std::map<std::string, int> seen;
    for (int start = 0; start < runConfig.cellsPerAxis; start += runConfig.cellsPerSlab) {
        const int end = start + runConfig.cellsPerSlab;
        AcceptedElements slab(start, end);
        slab.seen = &seen;
        DualWalk(slab, false).walk(tree.root);
        AcceptedElements plane(end);
        plane.seen = &seen;
        DualWalk(plane, false).walk(tree.root);
    }
    // An element that extends along z (a cell, an x or y face, a z edge) is taken by every
    // walk it overlaps. One that sits at a single z (a z face, an x or y edge, a vertex) and
    // whose cells are at most one slab thick is taken by exactly one walk: the plane walk
    // when it lies on a slab boundary. (Coarser ones span several planes, and each plane
    // walk takes them on its way down.) Nothing is missed and nothing is made up.
    int boundaryElements = 0;
    for (const auto& [element, count] : expected) {
        SCOPED_TRACE(element);
        ASSERT_EQ(count, 1);
        const auto found = seen.find(element);
        ASSERT_NE(found, seen.end());
        const std::string kind = element.substr(0, element.find(' '));
        const bool sitsAtOneZ = kind == "F2" || kind == "E0" || kind == "E1" || kind == "V";
        if (sitsAtOneZ && largestCell[element] <= runConfig.cellsPerSlab) {
            EXPECT_EQ(found->second, 1);
            ++boundaryElements;
        }
    }
    EXPECT_GT(boundaryElements, 100);
    EXPECT_EQ(seen.size(), expected.size());
}

TEST_F(DualWalkTest, DeferredCallsRunInOrderMakeTheVisitsOfTheWholeWalk) {
    configure(Wavelet::Haar, 7);
    // A tree deep in one corner and shallow elsewhere, so that operations of mixed depths
    // run above the split while others are deferred.
    for (const Vec3f p : {Vec3f{0.30f, 0.30f, 0.30f}, Vec3f{0.31f, 0.32f, 0.30f},
                          Vec3f{0.70f, 0.40f, 0.60f}, Vec3f{0.20f, 0.80f, 0.75f}}) {
        insertNormalised(p);
    }
    const auto same = [](const Call& a, const Call& b) {
        if (a.kind != b.kind || a.axis != b.axis || a.cells.size() != b.cells.size()) {
            return false;
        }
        for (size_t i = 0; i < a.cells.size(); ++i) {
            const DualCell &p = a.cells[i], &q = b.cells[i];
            if (p.node != q.node || p.value != q.value || p.points != q.points || p.x != q.x ||
                p.y != q.y || p.z != q.z || p.size != q.size || p.depth != q.depth ||
                p.standIn != q.standIn) {
                return false;
            }
        }
        return true;
    };
    for (const bool reconstructHaar : {false, true}) {
        Recorder whole;
        DualWalk(whole, reconstructHaar).walk(tree.root);
        for (const int32_t split : {0, 1, 2, 3, 5, 9}) {
            SCOPED_TRACE(testing::Message() << "split " << split << " haar " << reconstructHaar);
            Recorder upper;
            DualWalk walk(upper, reconstructHaar);
            std::vector<DeferredDualCall> deferred;
            std::vector<size_t> upperCallsBefore;
            walk.walkDeferring(tree.root, split, [&](const DeferredDualCall& call) {
                deferred.push_back(call);
                upperCallsBefore.push_back(upper.calls.size());
            });
            std::vector<Call> merged;
            size_t next = 0;
            for (size_t k = 0; k < deferred.size(); ++k) {
                merged.insert(merged.end(), upper.calls.begin() + static_cast<long>(next),
                              upper.calls.begin() + static_cast<long>(upperCallsBefore[k]));
                next = upperCallsBefore[k];
                Recorder task;
                walk.runDeferred(deferred[k], task);
                merged.insert(merged.end(), task.calls.begin(), task.calls.end());
            }
            merged.insert(merged.end(), upper.calls.begin() + static_cast<long>(next),
                          upper.calls.end());
            ASSERT_EQ(merged.size(), whole.calls.size());
            for (size_t i = 0; i < merged.size(); ++i) {
                ASSERT_TRUE(same(merged[i], whole.calls[i])) << "call " << i;
            }
            if (split >= 1 && split <= 5) {
                ASSERT_FALSE(deferred.empty());
            }
            if (split >= 2 && split <= 5) {
                // The upper part goes on visiting after the first deferred call.
                EXPECT_GT(upper.calls.size(), upperCallsBefore.front());
            }
        }
    }
}
