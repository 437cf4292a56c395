#include "cloudnormals/neighbour_window.h"
#include "meshweld/fit_window.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

// Records sorted by z: count of them spread over a box of the given side around the origin
// (negative cells too), or on one plane of z with x and y on the cell boundaries.
std::vector<PointRecord> sortedRecords(int count, float side, bool onBoundaries) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> along(-0.5f * side, 0.5f * side);
    std::vector<PointRecord> records;
    for (int i = 0; i < count; ++i) {
        PointRecord record;
        record.normal = {along(random), along(random), 1.0f};
        record.position = onBoundaries ? Vec3f{static_cast<float>(i % 7) - 3.0f,
                                               static_cast<float>(i % 5) - 2.0f, 0.0f}
                                       : Vec3f{along(random), along(random), along(random)};
        records.push_back(record);
    }
    std::stable_sort(
        records.begin(), records.end(),
        [](const PointRecord& a, const PointRecord& b) { return a.position.z < b.position.z; });
    return records;
}

// The window hands back what the point-by-point window of the normal estimation hands back
// for the same points, in the same order, however the points come in (one run or several, in
// runs large enough to be filed on several threads) and on any number of threads; dropping
// layers and counting what a drop keeps agree with it too.
TEST(FitWindow, FindsThePointsOfThePointByPointWindowInItsOrder) {
    struct Case {
        const char* name;
        std::vector<PointRecord> records;
        double cellSize;
        size_t runRecords; // the records added together
    };
    const Case cases[] = {
        {"one point", sortedRecords(1, 1.0f, false), 0.5, 1},
        {"a run filed on the threads", sortedRecords(60000, 8.0f, false), 0.7, 60000},
        {"runs filled on the threads", sortedRecords(12000, 6.0f, false), 0.5, 5000},
        {"short runs", sortedRecords(3000, 4.0f, false), 0.5, 37},
        {"runs across many layers", sortedRecords(50000, 8.0f, false), 0.25, 20000},
        {"on the cell boundaries", sortedRecords(20000, 1.0f, true), 1.0, 17000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NeighbourWindow reference(c.cellSize);
        for (const PointRecord& record : c.records) {
            reference.add(record.position, record.normal, true);
        }
        for (const int threadCount : {1, 3, 8}) {
            SCOPED_TRACE(threadCount);
            WorkThreads threads(threadCount);
            FitWindow window(c.cellSize);
            for (size_t from = 0; from < c.records.size(); from += c.runRecords) {
                const auto to = std::min(c.records.size(), from + c.runRecords);
                window.add({c.records.begin() + static_cast<std::ptrdiff_t>(from),
                            c.records.begin() + static_cast<std::ptrdiff_t>(to)},
                           &threads);
            }
            ASSERT_EQ(window.begin(), 0);
            ASSERT_EQ(window.end(), static_cast<int64_t>(c.records.size()));
            NeighbourWindow droppedReference(c.cellSize);
            for (const PointRecord& record : c.records) {
                droppedReference.add(record.position, record.normal, true);
            }
            std::vector<NeighbourWindow::AddedPoint> expected;
            std::vector<FitWindow::Point> found;
            for (size_t i = 0; i < c.records.size(); i += 997) {
                for (const double radius : {0.3, 1.0, 2.5}) {
                    const Vec3f centre = c.records[i].position;
                    reference.within(centre, radius, expected);
                    window.within(centre, radius, found);
                    ASSERT_EQ(found.size(), expected.size());
                    for (size_t k = 0; k < found.size(); ++k) {
                        EXPECT_EQ(found[k].index, expected[k].index);
                        EXPECT_EQ(found[k].normal.x, expected[k].normal.x);
                    }
                }
            }
            // Dropping from below, as the fit does: what stays and what is counted as staying
            // match the other window, and the heights are those of the points kept.
            const float top = c.records.back().position.z;
            for (const double zLow : {-1.0, 0.0, 0.6, double{top} + 1.0}) {
                EXPECT_EQ(window.keptFrom(zLow), droppedReference.keptFrom(zLow));
                window.dropBelow(zLow);
                droppedReference.dropBelow(zLow);
                ASSERT_EQ(window.begin(), droppedReference.begin());
                ASSERT_EQ(window.end(), droppedReference.end());
                for (int64_t i = window.begin(); i < window.end(); i += 101) {
                    EXPECT_EQ(window.heightOf(i), c.records[static_cast<size_t>(i)].position.z);
                }
            }
            // Points added after a drop are numbered on from the end.
            window.add({c.records.back()}, &threads);
            EXPECT_EQ(window.end(), static_cast<int64_t>(c.records.size()) + 1);
            window.within(c.records.back().position, 0.0, found);
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0].index, static_cast<int64_t>(c.records.size()));
        }
    }
}

} // namespace
