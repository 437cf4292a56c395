#include "cloudnormals/plane_fit.h"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace {

TEST(PlaneFit, FindsTheNormalOfPointsOnATiltedPlane) {
    // The plane 0.6 x + 0.8 z = 1 on a 4 x 4 grid, spanned by (0, 1, 0) and (0.8, 0, -0.6).
    struct Case {
        const char* name;
        float offset; // a constant shift of every point, to check the fit is centred
    };
    const Case cases[] = {{"near the origin", 0.0f}, {"far from the origin", 1000.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Vec3f> points;
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                const float s = 0.1f * static_cast<float>(i);
                const float t = 0.1f * static_cast<float>(j);
                points.push_back(
                    {c.offset + 0.6f + 0.8f * s, c.offset + t, c.offset + 0.8f - 0.6f * s});
            }
        }
        Vec3f normal;
        ASSERT_TRUE(fitPlaneNormal(points.data(), points.size(), normal));
        // The sign is the caller's to choose; single-precision positions limit the agreement.
        const float sign = normal.x < 0.0f ? -1.0f : 1.0f;
        EXPECT_NEAR(sign * normal.x, 0.6f, 1e-3f);
        EXPECT_NEAR(sign * normal.y, 0.0f, 1e-3f);
        EXPECT_NEAR(sign * normal.z, 0.8f, 1e-3f);
    }
}

TEST(PlaneFit, RefusesNeighbourhoodsThatSpanNoPlane) {
    const std::vector<Vec3f> two = {{0, 0, 0}, {1, 0, 0}};
    const std::vector<Vec3f> line = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}};
    const std::vector<Vec3f> same = {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}};
    for (const std::vector<Vec3f>* points : {&two, &line, &same}) {
        Vec3f normal{7, 7, 7};
        EXPECT_FALSE(fitPlaneNormal(points->data(), points->size(), normal));
        EXPECT_EQ(normal.x, 7.0f);
    }
}

} // namespace
