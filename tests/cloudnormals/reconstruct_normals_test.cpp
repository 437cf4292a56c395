// reconstruct on a cloud without normals: cloudnormals runs by itself, and a viewpoint given in
// the input's frame reaches the sorted, turned cloud.
#include "tests/programs/program_runner.h"
#include "tests/programs/test_bytes.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace {

// n points of the ellipsoid with centre (5, 0, 0) and semi-axes 3, 1, 1 (longest along x, so
// cloudorder turns it), all normals zero, as a point file.
std::string bareEllipsoid(int n) {
    std::string bytes;
    appendFloats(bytes, 2, -1, -1);
    appendFloats(bytes, 8, 1, 1);
    appendInt32(bytes, n);
    const double golden = std::numbers::pi * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < n; ++i) {
        const double x = 1.0 - (2.0 * i + 1.0) / n;
        const double r = std::sqrt(1.0 - x * x);
        appendFloats(bytes, 0, 0, 0);
        appendFloats(bytes, static_cast<float>(5.0 + 3.0 * x),
                     static_cast<float>(r * std::cos(golden * i)),
                     static_cast<float>(r * std::sin(golden * i)));
    }
    return bytes;
}

// The volume an OBJ's triangles enclose, positive when they face outward.
double signedVolume(const std::string& text) {
    std::istringstream lines(text);
    std::vector<double> v;
    double volume = 0.0;
    std::string kind;
    while (lines >> kind) {
        if (kind == "v") {
            double x = 0.0;
            double y = 0.0;
            double z = 0.0;
            lines >> x >> y >> z;
            v.insert(v.end(), {x, y, z});
        } else if (kind == "f") {
            std::size_t a = 0;
            std::size_t b = 0;
            std::size_t c = 0;
            lines >> a >> b >> c;
            const double* p = &v[3 * (a - 1)];
            const double* q = &v[3 * (b - 1)];
            const double* r = &v[3 * (c - 1)];
            volume += (p[0] * (q[1] * r[2] - q[2] * r[1]) - p[1] * (q[0] * r[2] - q[2] * r[0]) +
                       p[2] * (q[0] * r[1] - q[1] * r[0])) /
                      6.0;
        } else {
            std::getline(lines, kind);
        }
    }
    return volume;
}

TEST(ReconstructNormals, ACloudWithoutNormalsGetsThemFacingOutOrTheViewpoint) {
    // Seen from its centre, every normal faces inward and the surface encloses the outside.
    struct Case {
        const char* name;
        std::vector<std::string> options;
        double sign;
    };
    const Case cases[] = {{"propagation", {}, 1.0},
                          {"viewpoint at the centre", {"--viewpoint", "5", "0", "0"}, -1.0}};
    const double volume = 4.0 / 3.0 * std::numbers::pi * 3.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = freshDirectory("reconstruct_normals");
        writeFileBytes(dir + "/bare.pts", bareEllipsoid(20000));
        std::vector<std::string> arguments = c.options;
        arguments.insert(arguments.end(), {"--quiet", "-o", "surface.obj", "bare.pts"});
        const ProgramResult result = runProgram(programPath("reconstruct"), arguments, dir);
        ASSERT_EQ(result.exitStatus, 0) << result.standardError;
        EXPECT_NE(result.standardOutput.find("boundary edges: 0\n"), std::string::npos);
        // The surface lies within a cell or so of the points: within 10% of the volume.
        EXPECT_NEAR(signedVolume(readFileBytes(dir + "/surface.obj")), c.sign * volume,
                    0.1 * volume);
        EXPECT_EQ(readFileBytes(dir + "/bare.pts"), bareEllipsoid(20000));
    }
}

} // namespace
