// Normals of shapes whose true normals are known, streamed through estimateNormals in memory.
#include "cloudnormals/estimate_normals.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <numbers>
#include <sstream>
#include <vector>

namespace {

// A cloud sorted by z as cloudorder leaves it, with the true normal of every point.
struct Cloud {
    std::vector<PointRecord> records; // normal: the true one
};

void addPoint(Cloud& cloud, Vec3f position, Vec3f trueNormal) {
    cloud.records.push_back({trueNormal, position});
}

PointFileHeader sortAndBox(Cloud& cloud) {
    std::stable_sort(
        cloud.records.begin(), cloud.records.end(),
        [](const PointRecord& a, const PointRecord& b) { return a.position.z < b.position.z; });
    PointFileHeader header;
    header.boxMin = header.boxMax = cloud.records.front().position;
    for (const PointRecord& r : cloud.records) {
        for (int a = 0; a < 3; ++a) {
            header.boxMin[a] = std::min(header.boxMin[a], r.position[a]);
            header.boxMax[a] = std::max(header.boxMax[a], r.position[a]);
        }
    }
    header.numPoints = static_cast<int32_t>(cloud.records.size());
    return header;
}

// The records written for cloud, whose input normals are all zero.
std::vector<PointRecord> run(Cloud& cloud, const NormalOptions& options, NormalReport& report) {
    const PointFileHeader header = sortAndBox(cloud);
    std::stringstream in;
    for (const PointRecord& r : cloud.records) {
        const PointRecord bare{{0.0f, 0.0f, 0.0f}, r.position};
        writePointRecords(in, &bare, 1);
    }
    std::stringstream out;
    const NormalResult result = estimateNormals(in, header, out, options, report);
    EXPECT_EQ(result.outcome, NormalOutcome::Done);
    PointFileHeader written;
    EXPECT_TRUE(readPointHeader(out, written));
    EXPECT_EQ(written.numPoints, header.numPoints);
    std::vector<PointRecord> records(cloud.records.size());
    EXPECT_EQ(readPointRecords(out, records.data(), static_cast<int64_t>(records.size())),
              static_cast<int64_t>(records.size()));
    return records;
}

double dot(Vec3f a, Vec3f b) {
    return static_cast<double>(a.x) * b.x + static_cast<double>(a.y) * b.y +
           static_cast<double>(a.z) * b.z;
}

// Every written record keeps its position and has a unit normal at most maxDegrees from the
// true one (its sign included).
void expectNormalsNear(const Cloud& cloud, const std::vector<PointRecord>& written,
                       double maxDegrees) {
    ASSERT_EQ(written.size(), cloud.records.size());
    const double leastCosine = std::cos(maxDegrees * std::numbers::pi / 180.0);
    int64_t wrong = 0;
    for (std::size_t i = 0; i < written.size(); ++i) {
        const PointRecord& truth = cloud.records[i];
        ASSERT_EQ(written[i].position.x, truth.position.x);
        ASSERT_EQ(written[i].position.y, truth.position.y);
        ASSERT_EQ(written[i].position.z, truth.position.z);
        EXPECT_NEAR(dot(written[i].normal, written[i].normal), 1.0, 1e-5);
        if (dot(written[i].normal, truth.normal) < leastCosine) {
            ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0) << "of " << written.size() << " normals";
}

// n points spread evenly over the unit sphere around centre, on a golden-angle spiral.
void addSphere(Cloud& cloud, Vec3f centre, float radius, int n) {
    const double golden = std::numbers::pi * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < n; ++i) {
        const double z = 1.0 - (2.0 * i + 1.0) / n;
        const double r = std::sqrt(1.0 - z * z);
        const Vec3f u{static_cast<float>(r * std::cos(golden * i)),
                      static_cast<float>(r * std::sin(golden * i)), static_cast<float>(z)};
        addPoint(cloud, centre + u * radius, u);
    }
}

// A square grid of side cells^2 points in the plane through origin spanned by s and t.
void addSheet(Cloud& cloud, Vec3f origin, Vec3f s, Vec3f t, int cells, Vec3f normal) {
    for (int i = 0; i <= cells; ++i) {
        for (int j = 0; j <= cells; ++j) {
            const float a = static_cast<float>(i) / static_cast<float>(cells);
            const float b = static_cast<float>(j) / static_cast<float>(cells);
            addPoint(cloud, origin + s * a + t * b, normal);
        }
    }
}

TEST(EstimateNormals, APlaneFacesTheViewpoint) {
    // The plane 0.6 x + 0.8 z = 0 through the origin; the viewpoint on either side of it.
    struct Case {
        const char* name;
        Vec3f viewpoint;
        float side; // the true normal's sign along (0.6, 0, 0.8)
    };
    const Case cases[] = {{"above", {3, 0, 4}, 1.0f}, {"below", {-3, 1, -4}, -1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cloud cloud;
        addSheet(cloud, {0, 0, 0}, {0.8f, 0, -0.6f}, {0, 1, 0}, 30,
                 {0.6f * c.side, 0, 0.8f * c.side});
        NormalOptions options;
        options.hasViewpoint = true;
        options.viewpoint = c.viewpoint;
        NormalReport report;
        const std::vector<PointRecord> written = run(cloud, options, report);
        expectNormalsNear(cloud, written, 0.1);
        EXPECT_EQ(report.unfitted, 0);
    }
}

TEST(EstimateNormals, ASphereIsOrientedOutwardByPropagation) {
    Cloud cloud;
    addSphere(cloud, {5, -2, 1}, 2.0f, 4000);
    NormalOptions options;
    NormalReport report;
    const std::vector<PointRecord> written = run(cloud, options, report);
    // The neighbourhood of 16 points bends with the sphere by a few degrees.
    expectNormalsNear(cloud, written, 5.0);
    EXPECT_FALSE(report.isFlat);
}

TEST(EstimateNormals, TwoSheetsCloseTogetherDoNotMix) {
    // Two parallel sheets y = 0 and y = 0.15, each of 41 x 41 points 0.025 apart: six spacings
    // between them, while 16 neighbours lie within 2.3 spacings inside a sheet and within 4.5
    // at its corners.
    struct Case {
        const char* name;
        bool hasViewpoint;
        Vec3f viewpoint;
        float nearSide; // true normal of the sheet y = 0 along y
        float farSide;  // of the sheet y = 0.15
    };
    const Case cases[] = {
        // Seen from between the sheets, each faces the middle.
        {"viewpoint between them", true, {0.5f, 0.075f, 0.5f}, 1.0f, -1.0f},
        // A flat box: every patch starts facing up, its thinnest side (+y), and none flips.
        {"propagation", false, {}, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cloud cloud;
        addSheet(cloud, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 40, {0, c.nearSide, 0});
        addSheet(cloud, {0, 0.15f, 0}, {1, 0, 0}, {0, 0, 1}, 40, {0, c.farSide, 0});
        NormalOptions options;
        options.hasViewpoint = c.hasViewpoint;
        options.viewpoint = c.viewpoint;
        NormalReport report;
        const std::vector<PointRecord> written = run(cloud, options, report);
        expectNormalsNear(cloud, written, 0.5);
    }
}

TEST(EstimateNormals, ALongTubeStaysOrientedAcrossManyWindows) {
    // A cylinder of radius 1 and length 60 along z: about 150 radii of neighbourhood long, so
    // the orientation travels through the window's whole length many times over.
    Cloud cloud;
    const int around = 60;
    const int along = 1800;
    for (int j = 0; j < along; ++j) {
        for (int i = 0; i < around; ++i) {
            const double angle = 2.0 * std::numbers::pi * (i + 0.5 * (j % 2)) / around;
            const Vec3f u{static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle)),
                          0.0f};
            addPoint(cloud, {u.x, u.y, 60.0f * static_cast<float>(j) / along}, u);
        }
    }
    NormalOptions options;
    NormalReport report;
    const std::vector<PointRecord> written = run(cloud, options, report);
    expectNormalsNear(cloud, written, 5.0);
    EXPECT_EQ(report.seeds, 1);
    // Memory follows the window, not the cloud: the points of one radius below the point written
    // next to seedLag radii above it, whole layers of cells (a third of a radius) at either end.
    const double windowLength = (DefaultSeedLag + 1.0 + 2.0 / 3.0) * report.radius;
    EXPECT_LE(report.mostHeld, windowLength / 60.0 * static_cast<double>(report.points) + around);
    EXPECT_LT(report.mostHeld, report.points / 5);
}

TEST(EstimateNormals, AHeaderBoxThatIsNotFiniteOrHasNoSizeStillGivesThePlane) {
    // The box decides the radius, the flat-box rule and the seed centre; one that cannot tell
    // them falls back to a radius of 1, and every normal still comes out of the plane z = x (a
    // grid of 11 x 11 points 0.1 apart).
    struct Case {
        const char* name;
        Vec3f boxMin;
        Vec3f boxMax;
    };
    const float nan = std::nanf("");
    const Case cases[] = {{"not a number", {nan, 0, 0}, {1, 1, 1}},
                          {"infinite", {-INFINITY, 0, 0}, {1, 1, INFINITY}},
                          {"a point", {0, 0, 0}, {0, 0, 0}},
                          {"huge", {-1e30f, -1e30f, -1e30f}, {1e30f, 1e30f, 1e30f}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cloud cloud;
        const float half = std::sqrt(0.5f);
        addSheet(cloud, {0, 0, 0}, {1, 0, 1}, {0, 1, 0}, 10, {-half, 0, half});
        PointFileHeader header = sortAndBox(cloud);
        header.boxMin = c.boxMin;
        header.boxMax = c.boxMax;
        std::stringstream in;
        for (const PointRecord& r : cloud.records) {
            const PointRecord bare{{0.0f, 0.0f, 0.0f}, r.position};
            writePointRecords(in, &bare, 1);
        }
        std::stringstream out;
        NormalReport report;
        ASSERT_EQ(estimateNormals(in, header, out, NormalOptions{}, report).outcome,
                  NormalOutcome::Done);
        PointFileHeader written;
        ASSERT_TRUE(readPointHeader(out, written));
        std::vector<PointRecord> records(cloud.records.size());
        ASSERT_EQ(readPointRecords(out, records.data(), static_cast<int64_t>(records.size())),
                  static_cast<int64_t>(records.size()));
        for (const PointRecord& r : records) {
            // Unit length, and along the plane's normal with either sign.
            EXPECT_NEAR(dot(r.normal, r.normal), 1.0, 1e-5);
            EXPECT_NEAR(std::fabs(dot(r.normal, {-half, 0, half})), 1.0, 1e-3);
        }
    }
}

TEST(EstimateNormals, StopsAtTheFirstUnsortedOrNonFiniteRecord) {
    struct Case {
        const char* name;
        Vec3f third; // position of the third of four records; the others lie at z = 0, 1, 3
        NormalOutcome outcome;
    };
    const Case cases[] = {{"below the one before", {0, 0, 0.5f}, NormalOutcome::NotSorted},
                          {"not a number", {0, std::nanf(""), 2}, NormalOutcome::NotFinite},
                          {"infinite", {0, 0, INFINITY}, NormalOutcome::NotFinite}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Vec3f positions[] = {{0, 0, 0}, {1, 0, 1}, c.third, {0, 1, 3}};
        std::stringstream in;
        for (const Vec3f& p : positions) {
            const PointRecord r{{}, p};
            writePointRecords(in, &r, 1);
        }
        PointFileHeader header;
        header.boxMax = {1, 1, 3};
        header.numPoints = 4;
        std::stringstream out;
        NormalReport report;
        const NormalResult result = estimateNormals(in, header, out, NormalOptions{}, report);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.record, 2);
    }
}

} // namespace
