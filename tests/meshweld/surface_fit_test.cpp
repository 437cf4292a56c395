#include "meshweld/surface_fit.h"
#include "meshweld/vertex_normals.h"
#include "tests/meshweld/mesh_bytes.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <sstream>
#include <vector>

namespace {

// Adds the triangle, wound so that its normal points along outward.
void addFacing(WeldedMesh& mesh, const std::array<int32_t, 3>& corners,
               const std::array<float, 3>& outward) {
    const auto& bits = mesh.vertices.vertices();
    const Normal n = faceNormal(vertexPosition(bits[static_cast<size_t>(corners[0])]),
                                vertexPosition(bits[static_cast<size_t>(corners[1])]),
                                vertexPosition(bits[static_cast<size_t>(corners[2])]));
    const bool isOutward = n[0] * outward[0] + n[1] * outward[1] + n[2] * outward[2] > 0.0f;
    mesh.triangles.push_back(isOutward ? corners : Triangle{corners[0], corners[2], corners[1]});
}

// Exact points of the unit sphere, spread evenly (a golden-angle spiral), unit normals.
std::vector<PointRecord> spherePoints(int count) {
    std::vector<PointRecord> records;
    for (int i = 0; i < count; ++i) {
        const double z = 1.0 - (2.0 * i + 1.0) / count;
        const double r = std::sqrt(1.0 - z * z);
        const double angle = i * std::numbers::pi * (3.0 - std::sqrt(5.0));
        const Vec3f p{static_cast<float>(r * std::cos(angle)),
                      static_cast<float>(r * std::sin(angle)), static_cast<float>(z)};
        records.push_back({p, p});
    }
    return records;
}

// A sphere of radius 1 from the six faces of a cube, each an n-by-n grid pushed out, with a
// ripple of the given amplitude on its radius.
WeldedMesh rippledSphere(int n, float ripple) {
    WeldedMesh mesh;
    auto vertexAt = [&](int axis, float side, int i, int j) {
        std::array<float, 3> c{};
        c[static_cast<size_t>(axis)] = side;
        c[static_cast<size_t>((axis + 1) % 3)] = 2.0f * static_cast<float>(i) / n - 1.0f;
        c[static_cast<size_t>((axis + 2) % 3)] = 2.0f * static_cast<float>(j) / n - 1.0f;
        const float length = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
        const float r = 1.0f + ripple * std::sin(9.0f * c[0] / length) *
                                   std::sin(9.0f * c[1] / length) * std::sin(9.0f * c[2] / length);
        return mesh.vertices.indexOf(
            bitsOf(c[0] / length * r, c[1] / length * r, c[2] / length * r));
    };
    for (int axis = 0; axis < 3; ++axis) {
        for (const float side : {-1.0f, 1.0f}) {
            std::array<float, 3> outward{};
            outward[static_cast<size_t>(axis)] = side;
            for (int i = 0; i < n; ++i) {
                for (int j = 0; j < n; ++j) {
                    const int32_t a = vertexAt(axis, side, i, j);
                    const int32_t b = vertexAt(axis, side, i + 1, j);
                    const int32_t c = vertexAt(axis, side, i + 1, j + 1);
                    const int32_t d = vertexAt(axis, side, i, j + 1);
                    addFacing(mesh, {a, b, c}, outward);
                    addFacing(mesh, {a, c, d}, outward);
                }
            }
        }
    }
    return mesh;
}

// A square sheet of n-by-n cells of side cell in x and y at height z, facing up or down.
void addSheet(WeldedMesh& mesh, int n, float cell, float z, bool isUp) {
    auto vertexAt = [&](int i, int j) {
        return mesh.vertices.indexOf(
            bitsOf(static_cast<float>(i) * cell, static_cast<float>(j) * cell, z));
    };
    const std::array<float, 3> outward{0.0f, 0.0f, isUp ? 1.0f : -1.0f};
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            addFacing(mesh, {vertexAt(i, j), vertexAt(i + 1, j), vertexAt(i + 1, j + 1)}, outward);
            addFacing(mesh, {vertexAt(i, j), vertexAt(i + 1, j + 1), vertexAt(i, j + 1)}, outward);
        }
    }
}

// The point file of these records: sorted by z, header and records as cloudorder writes them.
std::string pointFile(std::vector<PointRecord> records, PointFileHeader& header) {
    std::stable_sort(
        records.begin(), records.end(),
        [](const PointRecord& a, const PointRecord& b) { return a.position.z < b.position.z; });
    header = {};
    header.numPoints = static_cast<int32_t>(records.size());
    std::ostringstream out;
    EXPECT_TRUE(writePointHeader(out, header));
    EXPECT_TRUE(writePointRecords(out, records.data(), static_cast<int64_t>(records.size())));
    return out.str();
}

SurfaceFitResult fit(const std::string& file, WeldedMesh& mesh, SurfaceFitReport& report,
                     const SurfaceFitOptions& options = {}) {
    std::istringstream in(file);
    PointFileHeader header;
    EXPECT_TRUE(readPointHeader(in, header));
    return fitToPoints(in, header, mesh, options, report);
}

std::vector<std::array<float, 3>> positionsOf(const WeldedMesh& mesh) {
    std::vector<std::array<float, 3>> positions;
    for (const VertexBits& bits : mesh.vertices.vertices()) {
        positions.push_back(vertexPosition(bits));
    }
    return positions;
}

double distance(const std::array<float, 3>& a, const std::array<float, 3>& b) {
    double squared = 0.0;
    for (size_t axis = 0; axis < 3; ++axis) {
        squared += (double{a[axis]} - b[axis]) * (double{a[axis]} - b[axis]);
    }
    return std::sqrt(squared);
}

double meanRadiusError(const WeldedMesh& mesh) {
    double sum = 0.0;
    const auto positions = positionsOf(mesh);
    for (const auto& p : positions) {
        sum += std::abs(distance(p, {0.0f, 0.0f, 0.0f}) - 1.0);
    }
    return sum / static_cast<double>(positions.size());
}

} // namespace

// A quarter of the points lie one step of the coordinates above the sheet: the plane they give
// is nearer the sheet than half a step, so no vertex moves, and none is said to.
TEST(SurfaceFit, AMoveBelowThePrecisionOfTheCoordinatesIsNoMove) {
    WeldedMesh mesh;
    addSheet(mesh, 4, 1.0f, 1.0f, true);
    const WeldedMesh before = mesh;
    const float above = std::nextafter(1.0f, 2.0f);
    std::vector<PointRecord> records;
    for (int i = 0; i <= 24; ++i) {
        for (int j = 0; j <= 24; ++j) {
            const float z = (i % 2 == 0 && j % 2 == 0) ? above : 1.0f;
            records.push_back({{0.0f, 0.0f, 1.0f}, {-1.0f + 0.25f * i, -1.0f + 0.25f * j, z}});
        }
    }
    PointFileHeader header;
    const std::string file = pointFile(records, header);
    SurfaceFitReport report;
    ASSERT_EQ(fit(file, mesh, report).outcome, SurfaceFitOutcome::Done);
    EXPECT_EQ(positionsOf(mesh), positionsOf(before));
    EXPECT_EQ(report.moved, 0);
    EXPECT_EQ(report.unmoved, before.vertices.size());
    EXPECT_EQ(report.largestMove, 0.0);
}

TEST(SurfaceFit, ARippledSphereComesOntoItsPointsAndNoVertexMovesBeyondTheBound) {
    WeldedMesh mesh = rippledSphere(32, 0.015f);
    const WeldedMesh before = mesh;
    const std::vector<PointRecord> records = spherePoints(60000);
    PointFileHeader header;
    const std::string file = pointFile(records, header);
    SurfaceFitReport report;
    ASSERT_EQ(fit(file, mesh, report).outcome, SurfaceFitOutcome::Done);

    EXPECT_EQ(report.points, static_cast<int64_t>(records.size()));
    EXPECT_EQ(report.unmoved, 0);
    EXPECT_EQ(mesh.triangles, before.triangles);
    const double error = meanRadiusError(mesh);
    EXPECT_LT(error, meanRadiusError(before) / 8.0) << error;
    // Every vertex, not only most of them, ends near the sphere: the ripple is 0.015.
    const auto moved = positionsOf(mesh);
    for (const auto& p : moved) {
        EXPECT_NEAR(distance(p, {0.0f, 0.0f, 0.0f}), 1.0, 0.002);
    }
    // No triangle turned over: each still faces away from the centre.
    for (const Triangle& t : mesh.triangles) {
        const auto& a = moved[static_cast<size_t>(t[0])];
        const Normal n =
            faceNormal(a, moved[static_cast<size_t>(t[1])], moved[static_cast<size_t>(t[2])]);
        EXPECT_GT(n[0] * a[0] + n[1] * a[1] + n[2] * a[2], 0.0f);
    }
    // Each vertex within half of its longest edge of where it was.
    const auto from = positionsOf(before);
    const auto to = positionsOf(mesh);
    std::vector<double> longest(from.size(), 0.0);
    for (const Triangle& t : before.triangles) {
        for (size_t i = 0; i < 3; ++i) {
            const auto a = static_cast<size_t>(t[i]);
            const auto b = static_cast<size_t>(t[(i + 1) % 3]);
            longest[a] = std::max(longest[a], distance(from[a], from[b]));
            longest[b] = std::max(longest[b], distance(from[a], from[b]));
        }
    }
    for (size_t v = 0; v < from.size(); ++v) {
        EXPECT_LE(distance(from[v], to[v]), 0.5 * longest[v] * 1.0001) << v;
    }

    // The same bytes every time.
    WeldedMesh again = before;
    fit(file, again, report);
    EXPECT_EQ(again.vertices.vertices(), mesh.vertices.vertices());
}

TEST(SurfaceFit, TheTwoSidesOfAThinPartStayApartAndVerticesWithoutPointsStay) {
    // Two sheets 0.06 apart, facing away from each other, over points 0.04 apart that cover
    // only x below 1: the sheets run on to 3, far beyond the points' reach.
    WeldedMesh mesh;
    addSheet(mesh, 30, 0.1f, 0.03f, true);
    addSheet(mesh, 30, 0.1f, -0.03f, false);
    std::vector<PointRecord> records;
    for (int i = 0; i <= 100; ++i) {
        for (int j = 0; j <= 300; ++j) {
            const float x = 0.01f * static_cast<float>(i);
            const float y = 0.01f * static_cast<float>(j);
            records.push_back({{0.0f, 0.0f, 1.0f}, {x, y, 0.02f}});
            records.push_back({{0.0f, 0.0f, -1.0f}, {x, y, -0.02f}});
        }
    }
    PointFileHeader header;
    const std::string file = pointFile(records, header);
    const auto from = positionsOf(mesh);
    SurfaceFitReport report;
    ASSERT_EQ(fit(file, mesh, report).outcome, SurfaceFitOutcome::Done);
    const auto to = positionsOf(mesh);
    ASSERT_EQ(to.size(), from.size());
    int64_t fitted = 0;
    for (size_t v = 0; v < from.size(); ++v) {
        SCOPED_TRACE(v);
        const float side = from[v][2] > 0.0f ? 1.0f : -1.0f;
        if (from[v][0] <= 0.9f) {
            EXPECT_NEAR(to[v][2], side * 0.02f, 1e-5f);
            ++fitted;
        } else if (from[v][0] >= 2.2f) {
            EXPECT_EQ(to[v], from[v]);
        }
    }
    EXPECT_GT(fitted, 0);
    EXPECT_GT(report.unmoved, 0);
}

TEST(SurfaceFit, AFileCutShortUnsortedOrNotFiniteLeavesTheMeshAsItWas) {
    WeldedMesh mesh = rippledSphere(4, 0.05f);
    const WeldedMesh before = mesh;
    std::vector<PointRecord> records;
    for (int i = 0; i < 50; ++i) {
        const float z = 0.04f * static_cast<float>(i) - 1.0f;
        records.push_back({{0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, z}});
    }
    PointFileHeader header;
    const std::string sorted = pointFile(records, header);
    std::vector<PointRecord> withNaN = records;
    withNaN[20].position.y = std::numeric_limits<float>::quiet_NaN();
    const std::string notFinite = pointFile(withNaN, header);
    std::string unsorted = sorted;
    // Swap the last two records.
    const size_t last = unsorted.size() - PointRecordBytes;
    const std::string a = unsorted.substr(last - PointRecordBytes, PointRecordBytes);
    unsorted.replace(last - PointRecordBytes, PointRecordBytes,
                     unsorted.substr(last, PointRecordBytes));
    unsorted.replace(last, PointRecordBytes, a);
    struct Case {
        const char* name;
        std::string file;
        SurfaceFitOutcome outcome;
        int64_t record;
    };
    const Case cases[] = {
        {"cut short", sorted.substr(0, sorted.size() - 30), SurfaceFitOutcome::ShortInput, 48},
        {"not sorted", unsorted, SurfaceFitOutcome::NotSorted, 49},
        {"not finite", notFinite, SurfaceFitOutcome::NotFinite, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SurfaceFitReport report;
        const SurfaceFitResult result = fit(c.file, mesh, report);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.record, c.record);
        EXPECT_EQ(mesh.vertices.vertices(), before.vertices.vertices());
    }
}

// A sheet bulging 1.5 cells between points 4 cells apart, as the surface between a mesh's large
// triangles does: moves of at most half an edge leave the bulge standing; along the points'
// normal with a reach of two edges it is pressed flat, and no triangle turns over either way.
TEST(SurfaceFit, ABulgeBetweenSparsePointsIsPressedFlatAlongThePointsNormal) {
    constexpr int Cells = 24;
    constexpr float Cell = 0.1f;
    const float middle = 0.5f * Cells * Cell;
    WeldedMesh bulging;
    auto vertexAt = [&](int i, int j) {
        const float x = static_cast<float>(i) * Cell;
        const float y = static_cast<float>(j) * Cell;
        const float r2 =
            ((x - middle) * (x - middle) + (y - middle) * (y - middle)) / (4.0f * Cell * Cell);
        return bulging.vertices.indexOf(bitsOf(x, y, 1.5f * Cell * std::exp(-r2)));
    };
    for (int i = 0; i < Cells; ++i) {
        for (int j = 0; j < Cells; ++j) {
            addFacing(bulging, {vertexAt(i, j), vertexAt(i + 1, j), vertexAt(i + 1, j + 1)},
                      {0.0f, 0.0f, 1.0f});
            addFacing(bulging, {vertexAt(i, j), vertexAt(i + 1, j + 1), vertexAt(i, j + 1)},
                      {0.0f, 0.0f, 1.0f});
        }
    }
    // One point per 4 by 4 cells, its normal as long as the area it stands for.
    std::vector<PointRecord> records;
    for (int i = 0; i <= Cells / 4; ++i) {
        for (int j = 0; j <= Cells / 4; ++j) {
            records.push_back(
                {{0.0f, 0.0f, 16.0f * Cell * Cell},
                 {4.0f * Cell * static_cast<float>(i), 4.0f * Cell * static_cast<float>(j), 0.0f}});
        }
    }
    PointFileHeader header;
    const std::string file = pointFile(records, header);
    struct Case {
        const char* name;
        SurfaceFitOptions options;
        bool isFlat;
    };
    SurfaceFitOptions alongPoints;
    alongPoints.alongPoints = true;
    alongPoints.largestMove = 2.0;
    const Case cases[] = {
        {"along the vertex normals", {}, false},
        {"along the points' normal", alongPoints, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WeldedMesh mesh = bulging;
        SurfaceFitReport report;
        ASSERT_EQ(fit(file, mesh, report, c.options).outcome, SurfaceFitOutcome::Done);
        const auto moved = positionsOf(mesh);
        float highest = 0.0f;
        for (const auto& p : moved) {
            highest = std::max(highest, std::abs(p[2]));
        }
        if (c.isFlat) {
            EXPECT_LT(highest, 1e-5f);
        } else {
            EXPECT_GT(highest, 0.5f * Cell);
        }
        for (const Triangle& t : mesh.triangles) {
            const Normal n =
                faceNormal(moved[static_cast<size_t>(t[0])], moved[static_cast<size_t>(t[1])],
                           moved[static_cast<size_t>(t[2])]);
            EXPECT_GT(n[2], 0.0f);
        }
    }
}

// Any thread count gives the vertices and the report of one thread: on a sphere and sheets
// whose vertices fall in many windows and runs of the work, and on the sheets moves turn
// triangles over and are halved and undone.
TEST(SurfaceFit, EveryThreadCountGivesTheBytesOfOneThread) {
    const std::vector<PointRecord> onSphere = spherePoints(20000);
    // A sheet of cells by cells squares standing along z, so that its vertices spread over the
    // windows.
    constexpr float Cell = 0.05f;
    auto standingSheet = [&](int cells) {
        WeldedMesh standing;
        auto vertexAt = [&](int i, int j) {
            return standing.vertices.indexOf(
                bitsOf(static_cast<float>(i) * Cell, 0.0f, static_cast<float>(j) * Cell));
        };
        for (int i = 0; i < cells; ++i) {
            for (int j = 0; j < cells; ++j) {
                addFacing(standing, {vertexAt(i, j), vertexAt(i + 1, j), vertexAt(i + 1, j + 1)},
                          {0.0f, 1.0f, 0.0f});
                addFacing(standing, {vertexAt(i, j), vertexAt(i + 1, j + 1), vertexAt(i, j + 1)},
                          {0.0f, 1.0f, 0.0f});
            }
        }
        return standing;
    };
    // Points a few cells in front of it whose normals lean towards the middle from both
    // sides: moved along them, the two halves cross there and turn triangles over.
    auto leaningPoints = [&](int cells) {
        std::vector<PointRecord> points;
        for (int i = 0; i <= 2 * cells; ++i) {
            for (int j = 0; j <= 2 * cells; ++j) {
                const Vec3f normal{i < cells ? 1.0f : -1.0f, 1.0f, 0.0f};
                points.push_back({normal,
                                  {0.5f * Cell * static_cast<float>(i), 6.0f * Cell,
                                   0.5f * Cell * static_cast<float>(j)}});
            }
        }
        return points;
    };
    SurfaceFitOptions leaning;
    leaning.largestMove = 8.0;
    leaning.alongPoints = true;
    struct Case {
        const char* name;
        WeldedMesh mesh;
        std::vector<PointRecord> points;
        SurfaceFitOptions options;
        bool isHeldBack;
    };
    const Case cases[] = {
        {"sphere", rippledSphere(24, 0.03f), onSphere, {}, false},
        {"sheet", standingSheet(40), leaningPoints(40), leaning, true},
        // Enough triangles and vertices for the checks of the turned triangles to be shared.
        {"large sheet", standingSheet(100), leaningPoints(100), leaning, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PointFileHeader header;
        const std::string file = pointFile(c.points, header);
        WeldedMesh one = c.mesh;
        SurfaceFitReport oneReport;
        ASSERT_EQ(fit(file, one, oneReport, c.options).outcome, SurfaceFitOutcome::Done);
        EXPECT_EQ(oneReport.heldBack > 0, c.isHeldBack);
        for (const int threadCount : {1, 2, 3, 8}) {
            SCOPED_TRACE(threadCount);
            WorkThreads threads(threadCount);
            WeldedMesh mesh = c.mesh;
            SurfaceFitReport report;
            std::istringstream in(file);
            ASSERT_TRUE(readPointHeader(in, header));
            ASSERT_EQ(fitToPoints(in, header, mesh, c.options, report, &threads).outcome,
                      SurfaceFitOutcome::Done);
            EXPECT_EQ(mesh.vertices.vertices(), one.vertices.vertices());
            EXPECT_EQ(mesh.triangles, one.triangles);
            EXPECT_EQ(report.moved, oneReport.moved);
            EXPECT_EQ(report.unmoved, oneReport.unmoved);
            EXPECT_EQ(report.meanMove, oneReport.meanMove);
            EXPECT_EQ(report.largestMove, oneReport.largestMove);
            EXPECT_EQ(report.heldBack, oneReport.heldBack);
            EXPECT_EQ(report.mostHeld, oneReport.mostHeld);
        }
    }
}
