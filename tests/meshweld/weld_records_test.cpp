#include "common/work_threads.h"
#include "meshweld/weld_records.h"
#include "tests/meshweld/mesh_bytes.h"

#include <gtest/gtest.h>
#include <limits>
#include <sstream>
#include <vector>

namespace {

// Each call stands for one file; passing the same mesh again adds to what it holds.
WeldFileResult weld(const std::string& bytes, WeldedMesh& mesh,
                    int32_t window = DefaultReferenceWindow) {
    std::istringstream in(bytes);
    return weldMeshRecords(in, mesh, window);
}

} // namespace

TEST(WeldRecords, GroupsSharingAnEdgeShareItsVertices) {
    WeldedMesh mesh;
    const WeldFileResult result = weld(firstSquareGroup() + secondSquareGroup(), mesh);
    EXPECT_EQ(result.end, WeldEnd::EndOfFile);
    // Eight vertex records and four triangles. Two of the eight repeat positions of the first
    // group, which leaves six vertices.
    EXPECT_EQ(result.recordsWelded, 12);
    const std::vector<VertexBits> expectedVertices = {bitsOf(0, 0, 0), bitsOf(1, 0, 0),
                                                      bitsOf(1, 1, 0), bitsOf(0, 1, 0),
                                                      bitsOf(2, 0, 0), bitsOf(2, 1, 0)};
    EXPECT_EQ(mesh.vertices.vertices(), expectedVertices);
    const std::vector<Triangle> expectedTriangles = {{0, 1, 2}, {0, 2, 3}, {2, 1, 4}, {2, 4, 5}};
    EXPECT_EQ(mesh.triangles, expectedTriangles);
    EXPECT_EQ(mesh.droppedTriangles, 0);
}

TEST(WeldRecords, FilesWeldedInTurnJoinOneMeshAndEachFileReferencesOnlyItsOwnRecords) {
    WeldedMesh mesh;
    EXPECT_EQ(weld(firstSquareGroup(), mesh).end, WeldEnd::EndOfFile);
    EXPECT_EQ(weld(secondSquareGroup(), mesh).end, WeldEnd::EndOfFile);
    EXPECT_EQ(mesh.vertices.size(), 6);
    const std::vector<Triangle> expected = {{0, 1, 2}, {0, 2, 3}, {2, 1, 4}, {2, 4, 5}};
    EXPECT_EQ(mesh.triangles, expected);

    // A new file starts with no vertex records of its own, whatever the mesh holds.
    const WeldFileResult result = weld(triangleRecord(-1, -2, -3), mesh);
    // The mesh holds six vertices by now, but this file has given none, so even -1 points at
    // nothing.
    EXPECT_EQ(result.end, WeldEnd::BadReference);
    EXPECT_EQ(result.vertexRecordsBefore, 0);
}

TEST(WeldRecords, CollapsedTrianglesAreDroppedAndOnlyEqualBitsWeld) {
    struct Case {
        const char* name;
        std::string bytes;
        int64_t vertices;
        int64_t kept;
        int64_t dropped;
    };
    // In the first case -3 and -2 both weld to vertex 0, so the triangle is (0, 0, 1) and is
    // dropped, while its vertices stay in the mesh. Minus zero equals zero as a float but differs
    // in the sign bit, so those two stay apart and their triangle is kept.
    const Case cases[] = {
        {"two equal records",
         vertexRecord(1, 2, 3) + vertexRecord(1, 2, 3) + vertexRecord(4, 5, 6) +
             triangleRecord(-3, -2, -1),
         2, 0, 1},
        {"one record named twice",
         vertexRecord(1, 2, 3) + vertexRecord(4, 5, 6) + vertexRecord(7, 8, 9) +
             triangleRecord(-3, -1, -3),
         3, 0, 1},
        {"all three equal",
         vertexRecord(1, 2, 3) + vertexRecord(1, 2, 3) + vertexRecord(1, 2, 3) +
             triangleRecord(-3, -2, -1),
         1, 0, 1},
        {"zero and minus zero differ",
         vertexRecord(0, 0, 0) + vertexRecord(-0.0f, 0, 0) + vertexRecord(1, 0, 0) +
             triangleRecord(-3, -2, -1),
         3, 1, 0},
        {"any non-zero tag is a triangle",
         vertexRecord(0, 0, 0) + vertexRecord(1, 0, 0) + vertexRecord(0, 1, 0) +
             triangleRecord(-3, -2, -1, 7),
         3, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WeldedMesh mesh;
        EXPECT_EQ(weld(c.bytes, mesh).end, WeldEnd::EndOfFile);
        EXPECT_EQ(mesh.vertices.size(), c.vertices);
        EXPECT_EQ(static_cast<int64_t>(mesh.triangles.size()), c.kept);
        EXPECT_EQ(mesh.droppedTriangles, c.dropped);
    }
}

TEST(WeldRecords, ReferencesOutsideTheFilesVertexRecordsStopTheWeld) {
    const std::string threeVertices =
        vertexRecord(0, 0, 0) + vertexRecord(1, 0, 0) + vertexRecord(0, 1, 0);
    struct Case {
        int32_t a, b, c;
        int32_t badReference;
    };
    // With three vertex records the valid range is -3 to -1: -4 reaches before the first record,
    // and 0 and 1 do not point back at all. The bad value takes each corner in turn, so a check of
    // the first corner alone would not pass. The smallest int32_t has no positive counterpart in
    // that type, so negating it there would overflow.
    const Case cases[] = {
        {-4, -2, -1, -4},
        {-3, 0, -1, 0},
        {-3, -2, 1, 1},
        {std::numeric_limits<int32_t>::min(), -2, -1, std::numeric_limits<int32_t>::min()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.badReference);
        WeldedMesh mesh;
        const WeldFileResult result =
            weld(threeVertices + triangleRecord(-3, -2, -1) + triangleRecord(c.a, c.b, c.c), mesh);
        EXPECT_EQ(result.end, WeldEnd::BadReference);
        EXPECT_EQ(result.recordsWelded, 4); // the bad triangle is record 5, at byte 52
        EXPECT_EQ(result.reference, c.badReference);
        // Counts vertex records only: the good triangle before the bad one is not included.
        EXPECT_EQ(result.vertexRecordsBefore, 3);
    }
}

TEST(WeldRecords, ReferencesReachBackAsFarAsTheWindow) {
    std::string sixVertices;
    for (int i = 0; i < 6; ++i) {
        sixVertices += vertexRecord(static_cast<float>(i), 0, 0);
    }
    WeldedMesh mesh;
    // After six vertex records a reference r names vertex 6 + r. The farthest that a window of 4
    // allows, -4, gives 2; then -3 gives 3 and -1 gives 5.
    EXPECT_EQ(weld(sixVertices + triangleRecord(-4, -3, -1), mesh, 4).end, WeldEnd::EndOfFile);
    const std::vector<Triangle> expected = {{2, 3, 5}};
    EXPECT_EQ(mesh.triangles, expected);

    WeldedMesh tooFar;
    // Here -5 names vertex 1, which the file does have, so the reason reported is the window and
    // not a bad reference. The six vertex records still count as welded.
    const WeldFileResult result = weld(sixVertices + triangleRecord(-5, -3, -1), tooFar, 4);
    EXPECT_EQ(result.end, WeldEnd::ReferenceTooFar);
    EXPECT_EQ(result.reference, -5);
    EXPECT_EQ(result.recordsWelded, 6);
}

TEST(WeldRecords, EveryShortenedFileWeldsItsWholeRecordsAndReportsACutOne) {
    const std::string file = firstSquareGroup() + secondSquareGroup();
    // Runs from the empty file, which is a plain end with no records, to the full one. Length 30
    // is two records of 13 bytes and 4 bytes over: two welded and a cut record of 4.
    for (size_t length = 0; length <= file.size(); ++length) {
        SCOPED_TRACE(length);
        WeldedMesh mesh;
        const WeldFileResult result = weld(file.substr(0, length), mesh);
        const auto cut = static_cast<int32_t>(length % MeshRecordBytes);
        EXPECT_EQ(result.end, cut == 0 ? WeldEnd::EndOfFile : WeldEnd::CutRecord);
        EXPECT_EQ(result.cutRecordBytes, cut);
        EXPECT_EQ(result.recordsWelded, static_cast<int64_t>(length / MeshRecordBytes));
    }
}

TEST(WeldRecords, RecordsAcrossReadBlocksWeldAsOne) {
    // A strip of groups, each the triangle V(i) V(i+1) W(i): 28000 records, more than one
    // read block, and each V(i+1) is shared with the next group.
    constexpr int Groups = 7000;
    std::string file;
    for (int i = 0; i < Groups; ++i) {
        const auto x = static_cast<float>(i);
        // x + 1 here and x in the next group must have equal bits to weld. Whole numbers this
        // small are exact in a float, so they do.
        file += vertexRecord(x, 0, 0) + vertexRecord(x + 1, 0, 0) + vertexRecord(x, 1, 0) +
                triangleRecord(-3, -2, -1);
    }
    WeldedMesh mesh;
    EXPECT_EQ(weld(file, mesh).end, WeldEnd::EndOfFile);
    // The strip has one more V than it has groups: 7001 V and 7000 W.
    EXPECT_EQ(mesh.vertices.size(), 2 * Groups + 1);
    // Ends the test on a wrong count, before the indexing below could read past the end.
    ASSERT_EQ(mesh.triangles.size(), static_cast<size_t>(Groups));
    // V(0) = 0, V(1) = 1, W(0) = 2, then each group adds V(i+1) and W(i).
    EXPECT_EQ(mesh.triangles[0], (Triangle{0, 1, 2}));
    EXPECT_EQ(mesh.triangles[1], (Triangle{1, 3, 4}));
    // From the second group on, group i uses vertices 2i - 1, 2i + 1 and 2i + 2, so the last one,
    // i = 6999, is (13997, 13999, 14000).
    EXPECT_EQ(mesh.triangles[Groups - 1], (Triangle{2 * Groups - 3, 2 * Groups - 1, 2 * Groups}));
}

// Room made in the table ahead, when it is empty, part filled or already larger, changes no
// index: every vertex is found again at the index it got, and new ones still come in order.
TEST(WeldRecords, RoomMadeInTheVertexTableChangesNoIndex) {
    struct Case {
        const char* name;
        int64_t before; // vertices added before the room is made
        int64_t room;   // reserve(room)
        int64_t after;  // vertices added afterwards
    };
    const Case cases[] = {
        {"empty table", 0, 5000, 5000},
        {"part filled, more than it will hold", 700, 3000, 5000},
        {"less than it holds", 2000, 10, 100},
        {"none", 300, 0, 300},
        {"across the first table's size", 511, 513, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bits = [](int64_t i) {
            // Neighbouring coordinates, and -0 beside 0 for the first, all distinct bits.
            const float x = i == 1 ? -0.0f : static_cast<float>(i % 37) * 0.25f;
            return bitsOf(x, static_cast<float>(i / 37), 1.0f);
        };
        VertexMap plain;
        VertexMap reserved;
        for (int64_t i = 0; i < c.before; ++i) {
            EXPECT_EQ(reserved.indexOf(bits(i)), plain.indexOf(bits(i)));
        }
        reserved.reserve(c.room);
        for (int64_t i = c.before; i < c.before + c.after; ++i) {
            EXPECT_EQ(reserved.indexOf(bits(i)), plain.indexOf(bits(i)));
        }
        for (int64_t i = 0; i < c.before + c.after; ++i) {
            ASSERT_EQ(reserved.indexOf(bits(i)), static_cast<int32_t>(i));
        }
        EXPECT_EQ(reserved.vertices(), plain.vertices());
    }
}

namespace {

// Squares of a grid of 400 columns, each written as a group: its four corners and two
// triangles, so that neighbouring groups repeat corners (the weld joins them) and a file of many
// groups spans several batches of the threads. Every 17th group's second triangle is far, every
// 23rd has a collapsed one (two corners with the same bits) and every 29th a triangle reaching
// back 120 vertex records, into groups long before (across batches too).
std::string gridGroups(int32_t groups) {
    std::string bytes;
    for (int32_t g = 0; g < groups; ++g) {
        const auto x = static_cast<float>(g % 400);
        const auto y = static_cast<float>(g / 400);
        bytes += vertexRecord(x, y, 0) + vertexRecord(x + 1, y, 0) + vertexRecord(x + 1, y + 1, 0) +
                 (g % 23 == 0 ? vertexRecord(x + 1, y + 1, 0) : vertexRecord(x, y + 1, 0));
        bytes += triangleRecord(-4, -3, -2);
        bytes += triangleRecord(-4, -2, -1, g % 17 == 0 ? char{FarTriangleTag} : char{1});
        if (g % 29 == 0 && g >= 30) {
            bytes += triangleRecord(-120, -3, -1);
        }
    }
    return bytes;
}

} // namespace

TEST(WeldRecords, EveryThreadCountWeldsAndStopsAsOneThread) {
    const std::string grid = gridGroups(120000); // about 730000 records
    std::string badLate = grid;
    // A reference into the future, far into the file: the weld stops there.
    badLate.replace(13 * 600000, 13, triangleRecord(-1, 2, -3));
    struct Case {
        const char* name;
        std::string bytes;
        int32_t window;
    };
    const Case cases[] = {
        {"whole", grid, DefaultReferenceWindow},
        {"bad reference in a later batch", badLate, DefaultReferenceWindow},
        {"a reference beyond the window", grid, 100},
        {"cut in the last record", grid.substr(0, grid.size() - 5), DefaultReferenceWindow},
    };
    // Each file is welded twice in turn into one mesh: the second time every vertex is held
    // already, and its references stay within it.
    auto weldTwice = [](const std::string& bytes, int32_t window, WorkThreads* threads,
                        WeldedMesh& mesh) {
        std::vector<WeldFileResult> results;
        for (int file = 0; file < 2; ++file) {
            std::istringstream in(bytes);
            results.push_back(weldMeshRecords(in, mesh, window, threads));
        }
        return results;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WeldedMesh expected;
        const std::vector<WeldFileResult> alone = weldTwice(c.bytes, c.window, nullptr, expected);
        for (const int threadCount : {2, 15}) {
            SCOPED_TRACE(threadCount);
            WorkThreads threads(threadCount);
            WeldedMesh mesh;
            const std::vector<WeldFileResult> results =
                weldTwice(c.bytes, c.window, &threads, mesh);
            for (size_t file = 0; file < 2; ++file) {
                EXPECT_EQ(results[file].end, alone[file].end);
                EXPECT_EQ(results[file].recordsWelded, alone[file].recordsWelded);
                EXPECT_EQ(results[file].cutRecordBytes, alone[file].cutRecordBytes);
                EXPECT_EQ(results[file].reference, alone[file].reference);
                EXPECT_EQ(results[file].vertexRecordsBefore, alone[file].vertexRecordsBefore);
            }
            EXPECT_EQ(mesh.vertices.vertices(), expected.vertices.vertices());
            EXPECT_EQ(mesh.triangles, expected.triangles);
            EXPECT_EQ(mesh.farTriangles, expected.farTriangles);
            EXPECT_EQ(mesh.droppedTriangles, expected.droppedTriangles);
        }
    }
    // The cases reach what they are meant to.
    WeldedMesh whole;
    const std::vector<WeldFileResult> wholeResults =
        weldTwice(grid, DefaultReferenceWindow, nullptr, whole);
    EXPECT_EQ(wholeResults[0].end, WeldEnd::EndOfFile);
    EXPECT_GT(whole.droppedTriangles, 0);
    EXPECT_FALSE(whole.farTriangles.empty());
    WeldedMesh stopped;
    EXPECT_EQ(weldTwice(badLate, DefaultReferenceWindow, nullptr, stopped)[0].end,
              WeldEnd::BadReference);
}
