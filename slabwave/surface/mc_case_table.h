// The marching-cubes case table: the corner and edge numbering of a dual cube and, for each of
// the 256 patterns of corner sides, the triangles that separate the set corners from the clear.
#pragma once

#include <array>
#include <cstdint>
#include <span>

// Corner k of a dual cube is the cell at position k = 4 * x + 2 * y + z of the walk's arrays of
// eight (x, y, z: 1 on the upper side of that axis). This is not the x + 2 * y + 4 * z order of
// the blocks inside a node. Bit k of a case index is set when corner k lies at or above the
// iso-value ("set"), clear when it lies below.
inline constexpr int McCornerCount = 8;
inline constexpr int McEdgeCount = 12;
inline constexpr int McCaseCount = 256;
inline constexpr int McMaxTriangles = 5;

// The 12 edges of the dual cube as corner pairs, the lower corner first (the interpolation
// along an edge runs from its first corner to its second). Edges 0, 3, 8, 11 run along z;
// 1, 2, 9, 10 along y; 4 to 7 along x.
inline constexpr uint8_t McEdges[McEdgeCount][2] = {{0, 1}, {0, 2}, {1, 3}, {2, 3}, {0, 4}, {1, 5},
                                                    {2, 6}, {3, 7}, {4, 5}, {4, 6}, {5, 7}, {6, 7}};

// One triangle as three edge numbers (0 to 11). In table order, with each point on its edge,
// the right-hand normal (first point towards the second, then the third) points towards the
// set corners.
using McTriangle = std::array<uint8_t, 3>;

// One case: its triangles in table order; only the first triangleCount are meaningful.
struct McCase {
    uint8_t triangleCount = 0;
    McTriangle triangles[McMaxTriangles] = {};
};

// The table, indexed by case. entryCount is the number of entries appended by the last build
// (256 once built); entries not yet built hold no triangles.
struct McCaseTable {
    int32_t entryCount = 0;
    std::array<McCase, McCaseCount> entries = {};
};

// The process-wide table; empty until buildMcCaseTable() runs, read only afterwards.
extern McCaseTable mcCaseTable;

// Clears mcCaseTable (whatever an earlier build left in it) and appends the 256 entries in case
// order. Called at the start of every run of the pipeline.
// With chordsOffFaces, a polygon whose triangles have an inner edge (a chord) between two
// points on one face of the cube is triangulated anew so that none has: the cube beside that
// face may draw the same chord, and four triangles then meet at one edge. The polygons, their
// orientation and the triangle counts stay those of the table.
void buildMcCaseTable(bool chordsOffFaces = false);

// The triangles of a case for a dual cube some of whose corners are copies of one cell, where
// edges that join the same two cells carry one crossing: sameEdge[e] names, for every crossed
// edge e, the lowest crossed edge between the same two cells. Each boundary loop of the table's
// triangles is taken with each run of points of one crossing as one point, lying on all their
// faces. Where the table's triangles of the loop, collapsed so, triangulate that shorter loop
// with no more chords between points on one face than it needs, they stay as they are;
// otherwise the shorter loop is triangulated anew with the fewest such chords, as the
// chord-free table does: a collapsed chord can join the same two crossings as a segment that the
// cube beside a face draws, and four triangles then meet there. Writes the triangles to out as
// edge numbers in table order (the loops' direction) and returns their number, at most the
// table's.
int mergedCaseTriangles(uint8_t caseIndex, const int8_t (&sameEdge)[McEdgeCount],
                        McTriangle (&out)[McMaxTriangles]);

// The triangles of a case (bit k set = corner k at or above the iso-value), each as three edge
// numbers in table order. The view points into mcCaseTable and stays valid until the next
// build; before the first build every case has no triangles. No allocation, no copy.
inline std::span<const McTriangle> mcCaseTriangles(uint8_t caseIndex) {
    const McCase& entry = mcCaseTable.entries[caseIndex];
    return {entry.triangles, entry.triangleCount};
}
