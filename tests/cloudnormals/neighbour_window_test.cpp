#include "cloudnormals/neighbour_window.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace {

// within hands back the points themselves, as they were added: their numbers, positions and
// given normals, cell by cell (z layers up, then y rows, then x) and by number inside a cell,
// whatever normal a point has been given since.
TEST(NeighbourWindowWithin, PointsAsAddedInCellOrder) {
    NeighbourWindow window(1.0);
    struct Added {
        Vec3f position;
        Vec3f normal;
    };
    const std::vector<Added> added = {
        {{0.5f, 0.5f, 0.1f}, {0.0f, 0.0f, 1.0f}},  // 0: cell (0, 0, 0)
        {{-0.5f, 0.5f, 0.2f}, {1.0f, 0.0f, 0.0f}}, // 1: cell (-1, 0, 0)
        {{0.6f, 0.4f, 0.3f}, {0.0f, 0.0f, 0.0f}},  // 2: cell (0, 0, 0), no normal
        {{0.5f, -0.5f, 0.4f}, {0.0f, 1.0f, 0.0f}}, // 3: cell (0, -1, 0)
        {{3.5f, 0.5f, 0.5f}, {0.0f, 0.0f, -1.0f}}, // 4: too far
        {{0.5f, 0.5f, 1.2f}, {0.0f, -1.0f, 0.0f}}, // 5: cell (0, 0, 1)
    };
    for (const Added& point : added) {
        window.add(point.position, point.normal, true);
    }
    window.at(0).normal = {9.0f, 9.0f, 9.0f};
    std::vector<NeighbourWindow::AddedPoint> found = {{{7.0f, 7.0f, 7.0f}, {}, 99}};
    window.within({0.0f, 0.0f, 0.5f}, 1.5, found);
    const std::vector<int64_t> order = {3, 1, 0, 2, 5};
    ASSERT_EQ(found.size(), order.size());
    for (size_t i = 0; i < order.size(); ++i) {
        const Added& expected = added[static_cast<size_t>(order[i])];
        EXPECT_EQ(found[i].index, order[i]);
        EXPECT_EQ(found[i].position.x, expected.position.x);
        EXPECT_EQ(found[i].position.y, expected.position.y);
        EXPECT_EQ(found[i].position.z, expected.position.z);
        EXPECT_EQ(found[i].normal.x, expected.normal.x);
        EXPECT_EQ(found[i].normal.y, expected.normal.y);
        EXPECT_EQ(found[i].normal.z, expected.normal.z);
    }
    // Dropped layers leave no point behind; a radius that reaches nothing gives nothing.
    window.dropBelow(1.0);
    window.within({0.0f, 0.0f, 0.5f}, 0.6, found);
    EXPECT_TRUE(found.empty());
    window.within({0.0f, 0.0f, 0.5f}, 1.5, found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].index, 5);
}

} // namespace
