#include "slabwave/surface/mc_case_table.h"

#include <algorithm>
#include <array>
#include <gtest/gtest.h>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <utility>
#include <vector>

// The checks below rebuild the cube from the numbering rule alone (corner k at
// (k >> 2 & 1, k >> 1 & 1, k & 1)) and the hand-written edge list, never from the table.

namespace {

using Point = std::array<double, 3>;

struct ExpectedEdge {
    int first;
    int second;
    int axis; // 0 = x, 1 = y, 2 = z
};

constexpr ExpectedEdge ExpectedEdges[12] = {{0, 1, 2}, {0, 2, 1}, {1, 3, 1}, {2, 3, 2},
                                            {0, 4, 0}, {1, 5, 0}, {2, 6, 0}, {3, 7, 0},
                                            {4, 5, 2}, {4, 6, 1}, {5, 7, 1}, {6, 7, 2}};

int cornerCoordinate(int corner, int axis) {
    return (corner >> (2 - axis)) & 1;
}

bool isSet(int caseIndex, int corner) {
    return ((caseIndex >> corner) & 1) != 0;
}

Point edgeMidpoint(int edge) {
    Point p;
    for (int axis = 0; axis < 3; ++axis) {
        p[static_cast<size_t>(axis)] = 0.5 * (cornerCoordinate(ExpectedEdges[edge].first, axis) +
                                              cornerCoordinate(ExpectedEdges[edge].second, axis));
    }
    return p;
}

bool isCrossed(int caseIndex, int edge) {
    return isSet(caseIndex, ExpectedEdges[edge].first) !=
           isSet(caseIndex, ExpectedEdges[edge].second);
}

// A face of the cube: the corners whose coordinate on axis equals side.
struct Face {
    int axis;
    int side;
};

std::vector<Face> allFaces() {
    std::vector<Face> faces;
    for (int axis = 0; axis < 3; ++axis) {
        for (int side = 0; side < 2; ++side) {
            faces.push_back({axis, side});
        }
    }
    return faces;
}

bool edgeOnFace(int edge, Face face) {
    return cornerCoordinate(ExpectedEdges[edge].first, face.axis) == face.side &&
           cornerCoordinate(ExpectedEdges[edge].second, face.axis) == face.side;
}

bool segmentOnFace(std::pair<int, int> segment, Face face) {
    return edgeOnFace(segment.first, face) && edgeOnFace(segment.second, face);
}

bool segmentOnAnyFace(std::pair<int, int> segment) {
    const std::vector<Face> faces = allFaces();
    return std::any_of(faces.begin(), faces.end(),
                       [&](Face face) { return segmentOnFace(segment, face); });
}

// The corner two edges share, or -1.
int sharedCorner(int edgeA, int edgeB) {
    for (int a : {ExpectedEdges[edgeA].first, ExpectedEdges[edgeA].second}) {
        for (int b : {ExpectedEdges[edgeB].first, ExpectedEdges[edgeB].second}) {
            if (a == b) {
                return a;
            }
        }
    }
    return -1;
}

std::set<int> edgesAtCorner(int corner) {
    std::set<int> edges;
    for (int e = 0; e < 12; ++e) {
        if (ExpectedEdges[e].first == corner || ExpectedEdges[e].second == corner) {
            edges.insert(e);
        }
    }
    return edges;
}

std::vector<std::array<int, 3>> trianglesOf(int caseIndex) {
    std::vector<std::array<int, 3>> triangles;
    for (const McTriangle& t : mcCaseTriangles(static_cast<uint8_t>(caseIndex))) {
        triangles.push_back({t[0], t[1], t[2]});
    }
    return triangles;
}

// How often each directed segment (edge a to edge b, in triangle order) occurs in a case.
std::map<std::pair<int, int>, int> directedSegments(const std::vector<std::array<int, 3>>& tris) {
    std::map<std::pair<int, int>, int> segments;
    for (const auto& t : tris) {
        for (size_t i = 0; i < 3; ++i) {
            ++segments[{t[i], t[(i + 1) % 3]}];
        }
    }
    return segments;
}

// Directed segments whose reverse does not occur: the boundary of the triangle set.
std::vector<std::pair<int, int>> boundarySegments(const std::vector<std::array<int, 3>>& tris) {
    const auto segments = directedSegments(tris);
    std::vector<std::pair<int, int>> boundary;
    for (const auto& [segment, count] : segments) {
        if (segments.count({segment.second, segment.first}) == 0) {
            boundary.push_back(segment);
        }
    }
    return boundary;
}

// Number of pieces the triangles form when joined along shared segments.
int pieceCount(const std::vector<std::array<int, 3>>& tris) {
    std::vector<int> parent(tris.size());
    std::iota(parent.begin(), parent.end(), 0);
    auto root = [&](int i) {
        while (parent[static_cast<size_t>(i)] != i) {
            i = parent[static_cast<size_t>(i)];
        }
        return i;
    };
    for (size_t i = 0; i < tris.size(); ++i) {
        for (size_t j = i + 1; j < tris.size(); ++j) {
            int shared = 0;
            for (int e : tris[i]) {
                shared += static_cast<int>(std::count(tris[j].begin(), tris[j].end(), e));
            }
            if (shared >= 2) {
                parent[static_cast<size_t>(root(static_cast<int>(i)))] = root(static_cast<int>(j));
            }
        }
    }
    int pieces = 0;
    for (size_t i = 0; i < tris.size(); ++i) {
        pieces += root(static_cast<int>(i)) == static_cast<int>(i) ? 1 : 0;
    }
    return pieces;
}

// Gradient of the trilinear interpolation of the corner indicator (1 set, 0 clear) at p: the
// direction in which the set corners' weight grows fastest.
Point indicatorGradient(int caseIndex, const Point& p) {
    Point gradient = {0.0, 0.0, 0.0};
    for (int corner = 0; corner < 8; ++corner) {
        if (!isSet(caseIndex, corner)) {
            continue;
        }
        for (int axis = 0; axis < 3; ++axis) {
            double term = cornerCoordinate(corner, axis) == 1 ? 1.0 : -1.0;
            for (int other = 0; other < 3; ++other) {
                if (other != axis) {
                    const double t = p[static_cast<size_t>(other)];
                    term *= cornerCoordinate(corner, other) == 1 ? t : 1.0 - t;
                }
            }
            gradient[static_cast<size_t>(axis)] += term;
        }
    }
    return gradient;
}

class McCaseTableTest : public ::testing::Test {
  protected:
    void SetUp() override { buildMcCaseTable(); }
};

} // namespace

TEST(McEdgesTest, JoinTheTwelveCubeEdgesLowerCornerFirst) {
    std::set<std::pair<int, int>> seen;
    for (int e = 0; e < McEdgeCount; ++e) {
        SCOPED_TRACE("edge " + std::to_string(e));
        const int first = McEdges[e][0];
        const int second = McEdges[e][1];
        EXPECT_EQ(first, ExpectedEdges[e].first);
        EXPECT_EQ(second, ExpectedEdges[e].second);
        // The corners differ on exactly the edge's axis, and the first is on the lower side.
        for (int axis = 0; axis < 3; ++axis) {
            if (axis == ExpectedEdges[e].axis) {
                EXPECT_EQ(cornerCoordinate(first, axis), 0);
                EXPECT_EQ(cornerCoordinate(second, axis), 1);
            } else {
                EXPECT_EQ(cornerCoordinate(first, axis), cornerCoordinate(second, axis));
            }
        }
        seen.insert({first, second});
    }
    EXPECT_EQ(seen.size(), 12u);
}

TEST_F(McCaseTableTest, BuildReplacesWhateverTheTableHeld) {
    mcCaseTable.entryCount = 7;
    mcCaseTable.entries[0].triangleCount = 2;
    mcCaseTable.entries[0].triangles[0] = {0, 1, 4};
    mcCaseTable.entries[3].triangleCount = 5;
    buildMcCaseTable();
    EXPECT_EQ(mcCaseTable.entryCount, 256);
    EXPECT_TRUE(mcCaseTriangles(0).empty());
    EXPECT_EQ(mcCaseTriangles(3).size(), 2u);
    EXPECT_EQ(mcCaseTable.entries[0].triangles[0], (McTriangle{0, 0, 0}));

    mcCaseTable = McCaseTable{};
    EXPECT_TRUE(mcCaseTriangles(1).empty()) << "an unbuilt table has no triangles";
}

TEST_F(McCaseTableTest, CasesHoldZeroToFiveTrianglesInTheStatedNumbers) {
    std::array<int, 6> casesWithCount = {};
    int triangles = 0;
    for (int c = 0; c < McCaseCount; ++c) {
        const size_t n = mcCaseTriangles(static_cast<uint8_t>(c)).size();
        ASSERT_LE(n, 5u) << "case " << c;
        ++casesWithCount[n];
        triangles += static_cast<int>(n);
    }
    EXPECT_EQ(casesWithCount, (std::array<int, 6>{2, 16, 50, 80, 76, 32}));
    EXPECT_EQ(triangles, 820);
}

TEST_F(McCaseTableTest, EdgesNamedAreExactlyTheCrossedEdges) {
    for (int c = 0; c < McCaseCount; ++c) {
        SCOPED_TRACE("case " + std::to_string(c));
        std::set<int> named;
        for (const auto& t : trianglesOf(c)) {
            EXPECT_EQ(std::set<int>(t.begin(), t.end()).size(), 3u) << "edge repeated";
            for (int e : t) {
                ASSERT_GE(e, 0);
                ASSERT_LT(e, 12);
                named.insert(e);
            }
        }
        std::set<int> crossed;
        for (int e = 0; e < 12; ++e) {
            if (isCrossed(c, e)) {
                crossed.insert(e);
            }
        }
        EXPECT_EQ(named, crossed);
    }
}

TEST_F(McCaseTableTest, NormalsPointTowardsTheSetCorners) {
    // With points at edge midpoints, the right-hand normal of every triangle has a positive
    // component along the rise of the interpolated corner indicator at the triangle's centre.
    // (The difference of the set and clear corners' centroids is no test: it vanishes when the
    // set corners sit symmetrically, and folded triangles of a non-planar piece lean away from
    // it; the interpolated rise is taken where the triangle is.)
    int checked = 0;
    for (int c = 0; c < McCaseCount; ++c) {
        for (const auto& t : trianglesOf(c)) {
            SCOPED_TRACE("case " + std::to_string(c) + " triangle " + std::to_string(t[0]) + " " +
                         std::to_string(t[1]) + " " + std::to_string(t[2]));
            const Point a = edgeMidpoint(t[0]);
            const Point b = edgeMidpoint(t[1]);
            const Point d = edgeMidpoint(t[2]);
            const Point u = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
            const Point v = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
            const Point normal = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2],
                                  u[0] * v[1] - u[1] * v[0]};
            const Point centre = {(a[0] + b[0] + d[0]) / 3.0, (a[1] + b[1] + d[1]) / 3.0,
                                  (a[2] + b[2] + d[2]) / 3.0};
            const Point rise = indicatorGradient(c, centre);
            EXPECT_GT(normal[0] * rise[0] + normal[1] * rise[1] + normal[2] * rise[2], 0.0);
            ++checked;
        }
    }
    EXPECT_EQ(checked, 820);
}

TEST_F(McCaseTableTest, TrianglesFormASurfaceBoundedByTheCubeFaces) {
    for (int c = 0; c < McCaseCount; ++c) {
        SCOPED_TRACE("case " + std::to_string(c));
        const auto tris = trianglesOf(c);
        // Each directed segment at most once: a segment shared by two triangles is run in
        // opposite directions, so the pieces are consistently oriented.
        for (const auto& [segment, count] : directedSegments(tris)) {
            EXPECT_EQ(count, 1) << "segment " << segment.first << "-" << segment.second;
        }
        // Unshared segments lie on the cube's faces, and on each face they pair up exactly
        // the crossed edges of that face.
        const auto boundary = boundarySegments(tris);
        for (const auto& segment : boundary) {
            EXPECT_TRUE(segmentOnAnyFace(segment))
                << "segment " << segment.first << "-" << segment.second << " inside the cube";
        }
        for (Face face : allFaces()) {
            SCOPED_TRACE("face axis " + std::to_string(face.axis) + " side " +
                         std::to_string(face.side));
            std::multiset<int> ends;
            for (const auto& segment : boundary) {
                if (segmentOnFace(segment, face)) {
                    ends.insert(segment.first);
                    ends.insert(segment.second);
                }
            }
            std::multiset<int> crossed;
            for (int e = 0; e < 12; ++e) {
                if (edgeOnFace(e, face) && isCrossed(c, e)) {
                    crossed.insert(e);
                }
            }
            EXPECT_EQ(ends, crossed);
        }
    }
}

TEST_F(McCaseTableTest, AlternatingFacesJoinTheSetCorners) {
    int alternatingFaces = 0;
    for (int c = 0; c < McCaseCount; ++c) {
        const auto boundary = boundarySegments(trianglesOf(c));
        for (Face face : allFaces()) {
            int crossedOnFace = 0;
            for (int e = 0; e < 12; ++e) {
                crossedOnFace += edgeOnFace(e, face) && isCrossed(c, e) ? 1 : 0;
            }
            if (crossedOnFace != 4) { // all four edges crossed: the corners alternate
                continue;
            }
            ++alternatingFaces;
            SCOPED_TRACE("case " + std::to_string(c) + " face axis " + std::to_string(face.axis) +
                         " side " + std::to_string(face.side));
            int segmentsOnFace = 0;
            for (const auto& segment : boundary) {
                if (!segmentOnFace(segment, face)) {
                    continue;
                }
                ++segmentsOnFace;
                const int corner = sharedCorner(segment.first, segment.second);
                ASSERT_GE(corner, 0) << "segment crosses the face";
                EXPECT_FALSE(isSet(c, corner)) << "segment cuts off set corner " << corner;
            }
            EXPECT_EQ(segmentsOnFace, 2);
        }
    }
    // Each of the 6 faces alternates in 2 of its 16 patterns, times 16 for the other corners.
    EXPECT_EQ(alternatingFaces, 6 * 2 * 16);
}

TEST_F(McCaseTableTest, ComplementHoldsTheSameTrianglesIn26Cases) {
    int sameTriangles = 0;
    for (int c = 0; c < McCaseCount; ++c) {
        std::multiset<std::set<int>> mine;
        std::multiset<std::set<int>> complement;
        for (const auto& t : trianglesOf(c)) {
            mine.insert({t.begin(), t.end()});
        }
        for (const auto& t : trianglesOf(255 - c)) {
            complement.insert({t.begin(), t.end()});
        }
        sameTriangles += mine == complement ? 1 : 0;
    }
    EXPECT_EQ(sameTriangles, 26);
}

TEST_F(McCaseTableTest, CornerCasesGiveTheExpectedTriangles) {
    EXPECT_TRUE(mcCaseTriangles(0).empty());
    EXPECT_TRUE(mcCaseTriangles(255).empty());
    EXPECT_EQ(trianglesOf(1), (std::vector<std::array<int, 3>>{{0, 1, 4}}));
    EXPECT_EQ(trianglesOf(254), (std::vector<std::array<int, 3>>{{1, 0, 4}}));

    // Cases whose triangles are separate, each one the three edges around a single corner.
    struct Case {
        int caseIndex;
        std::vector<int> corners; // the corners the separate triangles sit around
    };
    const Case cases[] = {
        {249, {1, 2}},       // corners 1 and 2 clear, diagonal on the x = 0 face
        {105, {1, 2, 4, 7}}, // corners 0, 3, 5, 6 set: every face alternates
        {150, {0, 3, 5, 6}}, // the complement of 105
        {129, {0, 7}},       // corners 0 and 7 set, opposite through the body
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("case " + std::to_string(c.caseIndex));
        const auto tris = trianglesOf(c.caseIndex);
        ASSERT_EQ(tris.size(), c.corners.size());
        EXPECT_EQ(pieceCount(tris), static_cast<int>(c.corners.size()));
        std::set<std::set<int>> expected;
        for (int corner : c.corners) {
            expected.insert(edgesAtCorner(corner));
        }
        std::set<std::set<int>> actual;
        for (const auto& t : tris) {
            actual.insert({t.begin(), t.end()});
        }
        EXPECT_EQ(actual, expected);
    }

    // Corners 1 and 2 set: one piece of four triangles joins them across the x = 0 face.
    const auto joined = trianglesOf(6);
    EXPECT_EQ(joined.size(), 4u);
    EXPECT_EQ(pieceCount(joined), 1);
}

TEST_F(McCaseTableTest, ChordsOffFacesKeepEachPolygonAndDrawNoChordOnAFace) {
    // Inner segments (drawn both ways) whose two points lie on one face of the cube.
    const auto faceChords = [](const std::vector<std::array<int, 3>>& tris) {
        int chords = 0;
        const auto segments = directedSegments(tris);
        for (const auto& [segment, count] : segments) {
            if (segment.first < segment.second &&
                segments.count({segment.second, segment.first}) != 0 && segmentOnAnyFace(segment)) {
                ++chords;
            }
        }
        return chords;
    };
    std::vector<std::vector<std::array<int, 3>>> plain;
    int plainChords = 0;
    for (int c = 0; c < McCaseCount; ++c) {
        plain.push_back(trianglesOf(c));
        plainChords += faceChords(plain.back());
    }
    EXPECT_GT(plainChords, 0);
    buildMcCaseTable(true);
    for (int c = 0; c < McCaseCount; ++c) {
        SCOPED_TRACE("case " + std::to_string(c));
        const auto tris = trianglesOf(c);
        EXPECT_EQ(faceChords(tris), 0);
        EXPECT_EQ(tris.size(), plain[static_cast<size_t>(c)].size());
        for (const auto& [segment, count] : directedSegments(tris)) {
            EXPECT_EQ(count, 1) << "segment " << segment.first << "-" << segment.second;
        }
        EXPECT_EQ(boundarySegments(tris), boundarySegments(plain[static_cast<size_t>(c)]));
    }
}
