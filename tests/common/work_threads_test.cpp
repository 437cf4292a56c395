#include "common/work_threads.h"

#include <atomic>
#include <cstdint>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

// Many tasks in a row, as a shared stage hands them out: every thread runs each task once, every
// index and every part is covered exactly once, the work beside the shared tasks runs once on the
// calling thread, and nothing runs after the call returned (workers that wake late for shared
// tasks find none).
TEST(WorkThreads, EveryTaskRunsOnceOnEveryThreadAndCoversItsRange) {
    for (const int count : {1, 2, 7, 40}) {
        SCOPED_TRACE(count);
        WorkThreads threads(count);
        EXPECT_EQ(threads.count(), count);
        for (int round = 0; round < 200; ++round) {
            std::vector<std::atomic<int>> perThread(static_cast<size_t>(count));
            threads.runOnEach([&](int t) { ++perThread[static_cast<size_t>(t)]; });
            for (const std::atomic<int>& calls : perThread) {
                ASSERT_EQ(calls.load(), 1);
            }
            const int64_t n = round % 13;
            std::vector<std::atomic<int>> covered(static_cast<size_t>(n));
            std::vector<std::thread::id> firstRanOn;
            threads.forEachTask(
                n, [&](int64_t i) { ++covered[static_cast<size_t>(i)]; },
                [&] { firstRanOn.push_back(std::this_thread::get_id()); });
            ASSERT_EQ(firstRanOn, std::vector<std::thread::id>{std::this_thread::get_id()});
            threads.forEachRange(n, [&](int t, int64_t begin, int64_t end) {
                EXPECT_EQ(begin, partBegin(n, t, count));
                for (int64_t i = begin; i < end; ++i) {
                    ++covered[static_cast<size_t>(i)];
                }
            });
            for (const std::atomic<int>& calls : covered) {
                ASSERT_EQ(calls.load(), 2);
            }
        }
    }
}

TEST(WorkThreads, AtLeastOneCoreAndOneThread) {
    EXPECT_GE(availableCores(), 1);
    EXPECT_EQ(WorkThreads(0).count(), 1);
}
