#include "common/stream_axis.h"

#include <bit>
#include <gtest/gtest.h>
#include <limits>

namespace {

CoordinateBits bitsOf(float x, float y, float z) {
    return {std::bit_cast<uint32_t>(x), std::bit_cast<uint32_t>(y), std::bit_cast<uint32_t>(z)};
}

} // namespace

TEST(StreamAxis, LongestExtentWinsAndTiesGoToTheLowerAxis) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        Vec3f boxMax; // boxMin is the origin
        int axis;
    };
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

TEST(StreamAxis, EachTurnIsUndoneToTheSameBits) {
    struct Case {
        int streamAxis;
        CoordinateBits turned;
        CoordinateBits expected;
    };
    const Case cases[] = {
        // Turned as (-z, y, x): (x', y', z') came from (z', y', -x').
        {StreamAxisX, bitsOf(1, 2, 3), bitsOf(3, 2, -1)},
        // Turned as (x, -z, y): (x', y', z') came from (x', z', -y').
        {StreamAxisY, bitsOf(1, 2, 3), bitsOf(1, 3, -2)},
        {StreamAxisZ, bitsOf(1, 2, 3), bitsOf(1, 2, 3)},
        // A negated zero keeps its sign flip rather than becoming a plain zero.
        {StreamAxisX, bitsOf(0, 0, -4), bitsOf(-4, 0, -0.0f)},
        {StreamAxisY, bitsOf(5, -0.0f, 6), bitsOf(5, 6, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.streamAxis);
        EXPECT_EQ(turnBackFromStreamAxis(c.turned, c.streamAxis), c.expected);
    }
    // Back and forth, for every axis and values that only exact steps keep.
    const float tiny = std::numeric_limits<float>::denorm_min();
    const float infinity = std::numeric_limits<float>::infinity();
    const Vec3f values[] = {{1.5f, -2.25f, 0.1f}, {-0.0f, 0.0f, tiny}, {infinity, -tiny, 3e38f}};
    for (int axis = StreamAxisX; axis <= StreamAxisZ; ++axis) {
        for (const Vec3f v : values) {
            const Vec3f turned = rotateToStreamAxis(v, axis);
            EXPECT_EQ(turnBackFromStreamAxis(bitsOf(turned.x, turned.y, turned.z), axis),
                      bitsOf(v.x, v.y, v.z))
                << "axis " << axis;
        }
    }
}
