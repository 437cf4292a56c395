/*
 * Checks the choice of a box's longest axis and the turn that brings that axis onto z.
 * chooseStreamAxis returns the axis and rewrites both box corners in place, while
 * rotateToStreamAxis applies the same turn to a single point. Points have to be turned with the
 * axis the box returned, or they no longer lie in the rewritten box.
 */
#include "cloudorder/stream_axis.h"

#include <gtest/gtest.h>
#include <limits>

TEST(StreamAxis, LongestExtentWinsAndTiesGoToTheLowerAxis) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        Vec3f boxMax; // boxMin is the origin
        int axis;
    };
    // A comparison with NaN is false, so the choice falls through to z: in the last case y's
    // extent 2 exceeds z's 1, yet axis 2 is expected.
    const Case cases[] = {
        {"x longest", {3, 1, 2}, 0},       {"y longest", {1, 3, 2}, 1},
        {"z longest", {1, 2, 3}, 2},       {"all equal", {2, 2, 2}, 0},
        {"x = y > z", {2, 2, 1}, 0},       {"y = z > x", {1, 2, 2}, 1},
        {"x = z > y", {2, 1, 2}, 0},       {"not a number", {nan, nan, nan}, 2},
        {"nan in x only", {nan, 2, 1}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vec3f boxMin{0, 0, 0};
        Vec3f boxMax = c.boxMax;
        EXPECT_EQ(chooseStreamAxis(boxMin, boxMax), c.axis);
    }
}

TEST(StreamAxis, TurnsPointsAndReordersTheBox) {
    // x longest: (x, y, z) -> (-z, y, x); the new x range is minus the old z range.
    Vec3f low{-10, -2, -3};
    Vec3f high{40, 2, 3};
    EXPECT_EQ(chooseStreamAxis(low, high), 0);
    EXPECT_EQ(low.x, -3.0f);
    EXPECT_EQ(high.x, 3.0f);
    EXPECT_EQ(low.y, -2.0f);
    EXPECT_EQ(high.y, 2.0f);
    EXPECT_EQ(low.z, -10.0f);
    EXPECT_EQ(high.z, 40.0f);
    // y longest: (x, y, z) -> (x, -z, y).
    low = {1, -10, 5};
    high = {2, 40, 7};
    EXPECT_EQ(chooseStreamAxis(low, high), 1);
    // Negation swaps the ends of a range: old z 5..7 becomes y -7..-5, so the new low comes from
    // the old high.
    EXPECT_EQ(low.y, -7.0f);
    EXPECT_EQ(high.y, -5.0f);
    EXPECT_EQ(low.z, -10.0f);
    EXPECT_EQ(high.z, 40.0f);

    const Vec3f v{1, 2, 3};
    const Vec3f x = rotateToStreamAxis(v, 0);
    const Vec3f y = rotateToStreamAxis(v, 1);
    const Vec3f z = rotateToStreamAxis(v, 2);
    EXPECT_EQ(x.x, -3.0f);
    EXPECT_EQ(x.y, 2.0f);
    EXPECT_EQ(x.z, 1.0f);
    EXPECT_EQ(y.x, 1.0f);
    EXPECT_EQ(y.y, -3.0f);
    EXPECT_EQ(y.z, 2.0f);
    EXPECT_EQ(z.x, 1.0f);
    EXPECT_EQ(z.y, 2.0f);
    EXPECT_EQ(z.z, 3.0f);
}
