#include "cloudorder/z_sort.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <vector>

namespace {

// The order the sort must give, written out directly: numbers ascending (-0 equal to +0), every
// value that is not a number after all of them.
bool zBefore(const PointRecord& a, const PointRecord& b) {
    const float za = a.position.z;
    const float zb = b.position.z;
    if (std::isnan(za)) {
        return false;
    }
    return std::isnan(zb) || za < zb;
}

// Bytes of each record, sorted, so two arrays compare as multisets.
std::vector<std::vector<char>> contents(const std::vector<PointRecord>& records) {
    std::vector<std::vector<char>> bytes;
    for (const PointRecord& record : records) {
        const char* p = reinterpret_cast<const char*>(&record);
        bytes.emplace_back(p, p + sizeof record);
    }
    std::sort(bytes.begin(), bytes.end());
    return bytes;
}

} // namespace

TEST(SortByZ, OrdersEveryKindOfZAndKeepsEveryRecord) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float specials[] = {nan, -nan, inf, -inf, 0.0f, -0.0f, 1e-45f, -1e-45f, 3e38f, -3e38f};
    struct Case {
        const char* name;
        size_t n;
        int kind; // 0 wide, 1 narrow range, 2 few distinct values, 3 with special values
    };
    const Case cases[] = {{"empty", 0, 0},
                          {"one", 1, 3},
                          {"insertion size", 31, 3},
                          {"just above", 33, 3},
                          {"wide", 5000, 0},
                          {"narrow", 5000, 1},
                          {"duplicates", 5000, 2},
                          {"specials", 5000, 3},
                          {"large wide", 200000, 0},
                          {"large narrow", 200000, 1},
                          {"large specials", 200000, 3}};
    std::mt19937 random(12345);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PointRecord> records(c.n);
        std::uniform_real_distribution<float> wide(-1e6f, 1e6f);
        std::uniform_real_distribution<float> narrow(1000.0f, 1000.001f);
        for (size_t i = 0; i < c.n; ++i) {
            PointRecord& r = records[i];
            r.normal = {static_cast<float>(i), 0, 0}; // makes every record distinct
            r.position = {0, 0, 0};
            switch (c.kind) {
            case 0:
                r.position.z = wide(random);
                break;
            case 1:
                r.position.z = narrow(random);
                break;
            case 2:
                r.position.z = static_cast<float>(random() % 5);
                break;
            default:
                r.position.z = random() % 4 == 0 ? specials[random() % 10] : wide(random);
                break;
            }
        }
        std::vector<PointRecord> sorted = records;
        sortByZ(sorted.data(), sorted.size());
        for (size_t i = 1; i < sorted.size(); ++i) {
            ASSERT_FALSE(zBefore(sorted[i], sorted[i - 1])) << "at " << i;
        }
        EXPECT_EQ(contents(sorted), contents(records));
    }
}

TEST(ZOrderKey, FollowsFloatOrderWithNotANumberLast) {
    const float inf = std::numeric_limits<float>::infinity();
    const float ascending[] = {-inf, -3e38f, -1.0f, -1e-45f, 0.0f, 1e-45f, 1.0f, 3e38f, inf};
    for (size_t i = 1; i < std::size(ascending); ++i) {
        EXPECT_LT(zOrderKey(ascending[i - 1]), zOrderKey(ascending[i])) << ascending[i];
    }
    EXPECT_EQ(zOrderKey(-0.0f), zOrderKey(0.0f));
    EXPECT_GT(zOrderKey(std::numeric_limits<float>::quiet_NaN()), zOrderKey(inf));
    EXPECT_GT(zOrderKey(-std::numeric_limits<float>::quiet_NaN()), zOrderKey(inf));
}

// Records with many equal z values (the sort is unstable, so their order is the sort's own):
// every thread count must leave exactly the order of one thread, ties included.
TEST(SortByZ, AnyNumberOfThreadsGivesTheOrderOfOne) {
    std::mt19937 random(777);
    std::uniform_real_distribution<float> wide(-1.0f, 1.0f);
    std::vector<PointRecord> records(300000);
    for (size_t i = 0; i < records.size(); ++i) {
        PointRecord& r = records[i];
        r.normal = {static_cast<float>(i), 0, 0};
        const float z = wide(random);
        // A third share a handful of values, the rest are spread; a few are not numbers.
        r.position = {0, 0, i % 3 == 0 ? static_cast<float>(random() % 7) * 0.25f : z};
        if (i % 1000 == 5) {
            r.position.z = std::numeric_limits<float>::quiet_NaN();
        }
    }
    std::vector<PointRecord> alone = records;
    sortByZ(alone.data(), alone.size());
    for (int threadCount : {1, 2, 3, 8, 33}) {
        SCOPED_TRACE(threadCount);
        WorkThreads threads(threadCount);
        std::vector<PointRecord> shared = records;
        sortByZ(shared.data(), shared.size(), &threads);
        ASSERT_EQ(std::memcmp(shared.data(), alone.data(), alone.size() * sizeof(PointRecord)), 0);
    }
}
