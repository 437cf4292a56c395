/*
 * Checks the point that trianglePoint makes from three corners, and the box that PositionBounds
 * grows from positions. Floats are compared exactly, so a change in the order of the arithmetic
 * can fail a case even if the result is mathematically the same.
 */
#include "meshcloud/oriented_point.h"

#include <gtest/gtest.h>

TEST(TrianglePoint, CentroidAndHalfCrossProductInFloatOrder) {
    struct Case {
        const char* name;
        Vec3f a, b, c;
        Vec3f position, normal;
    };
    // In the first case the edges (1, 0, 0) and (0, 1, 0) have the cross product (0, 0, 1), and
    // half of it is 0.5. In the last, floats near 1e8 lie 8 apart, so -1e8 + 1 would round back to
    // -1e8.
    const Case cases[] = {
        {"unit right triangle",
         {0, 0, 0},
         {1, 0, 0},
         {0, 1, 0},
         {1.0f / 3.0f, 1.0f / 3.0f, 0},
         {0, 0, 0.5f}},
        {"clockwise turns the normal",
         {0, 0, 0},
         {0, 1, 0},
         {1, 0, 0},
         {1.0f / 3.0f, 1.0f / 3.0f, 0},
         {0, 0, -0.5f}},
        {"collinear gives the zero normal", {0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {1, 1, 1}, {0, 0, 0}},
        // (a + b) + c keeps the 1 that a + (b + c) would lose in single precision.
        {"a and b are added first",
         {1e8f, 0, 0},
         {-1e8f, 0, 0},
         {1, 0, 0},
         {1.0f / 3.0f, 0, 0},
         {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PointRecord record = trianglePoint(c.a, c.b, c.c);
        EXPECT_EQ(record.position.x, c.position.x);
        EXPECT_EQ(record.position.y, c.position.y);
        EXPECT_EQ(record.position.z, c.position.z);
        EXPECT_EQ(record.normal.x, c.normal.x);
        EXPECT_EQ(record.normal.y, c.normal.y);
        EXPECT_EQ(record.normal.z, c.normal.z);
    }
}

TEST(PositionBounds, BoxIsTheComponentwiseMinimumAndMaximum) {
    PositionBounds bounds;
    EXPECT_TRUE(bounds.isEmpty);
    // No single point holds all the minima: x comes from the second, y from the first and z from
    // the third.
    for (const Vec3f p : {Vec3f{1, -2, 3}, Vec3f{-1, 5, 3}, Vec3f{0, 0, -4}}) {
        bounds.add(p);
    }
    EXPECT_FALSE(bounds.isEmpty);
    EXPECT_EQ(bounds.boxMin.x, -1.0f);
    EXPECT_EQ(bounds.boxMin.y, -2.0f);
    EXPECT_EQ(bounds.boxMin.z, -4.0f);
    EXPECT_EQ(bounds.boxMax.x, 1.0f);
    EXPECT_EQ(bounds.boxMax.y, 5.0f);
    EXPECT_EQ(bounds.boxMax.z, 3.0f);
}
