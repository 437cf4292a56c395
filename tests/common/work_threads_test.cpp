#include "common/work_threads.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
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

// Calls of every kind back to back on fresh sets, tasks so short that workers are still waking
// for one call when the next is handed out, and a set destroyed straight after shared tasks
// that workers may not have woken for. The tasks write plain memory that the caller reads
// after the call: every write must be seen, none lost or repeated, and no call may hang.
TEST(WorkThreads, BackToBackCallsLoseNoTaskAndNoWakeUp) {
    for (const int count : {2, 5, 16}) {
        SCOPED_TRACE(count);
        for (int set = 0; set < 8; ++set) {
            WorkThreads threads(count);
            std::vector<int64_t> values(48, -1);
            std::vector<int> perThread(static_cast<size_t>(threads.count()), -1);
            for (int round = 0; round < 150; ++round) {
                const auto n = static_cast<int64_t>((round * 7 + set) % 49);
                int64_t firstValue = -1;
                threads.forEachTask(
                    n, [&](int64_t i) { values[static_cast<size_t>(i)] = round * 64 + i; },
                    [&] { firstValue = round; });
                ASSERT_EQ(firstValue, round);
                for (int64_t i = 0; i < n; ++i) {
                    ASSERT_EQ(values[static_cast<size_t>(i)], round * 64 + i) << "task " << i;
                }
                if (round % 3 == 0) {
                    threads.runOnEach([&](int t) { perThread[static_cast<size_t>(t)] = round; });
                    for (const int last : perThread) {
                        ASSERT_EQ(last, round);
                    }
                }
            }
            // Shared tasks last, then the stop, while workers may still be waking for them.
            threads.forEachTask(1, [&](int64_t) { values[0] = 0; });
            ASSERT_EQ(values[0], 0);
        }
    }
}

// Tasks that name their thread, for state each thread keeps to itself: every index is
// covered once, each task's thread index is that of the thread it runs on (0 the calling
// thread, every index within the set's count), and one thread never shows two indices nor two
// threads one, so per-thread state is never shared. Plain counters per index, unguarded,
// show a shared index under the thread sanitizer as well.
TEST(WorkThreads, TasksNamingTheirThreadKeepOneIndexPerThread) {
    for (const int count : {1, 3, 16}) {
        SCOPED_TRACE(count);
        WorkThreads threads(count);
        for (int round = 0; round < 100; ++round) {
            const int64_t n = 1 + round % 57;
            std::vector<std::atomic<int>> covered(static_cast<size_t>(n));
            std::vector<std::thread::id> threadOf(static_cast<size_t>(n));
            std::vector<int> indexOf(static_cast<size_t>(n), -1);
            std::vector<int64_t> tasksOn(static_cast<size_t>(count), 0);
            threads.forEachTask(n, [&](int t, int64_t i) {
                ++covered[static_cast<size_t>(i)];
                threadOf[static_cast<size_t>(i)] = std::this_thread::get_id();
                indexOf[static_cast<size_t>(i)] = t;
                ++tasksOn[static_cast<size_t>(t)];
            });
            int64_t total = 0;
            for (const int64_t tasks : tasksOn) {
                total += tasks;
            }
            ASSERT_EQ(total, n);
            for (int64_t i = 0; i < n; ++i) {
                ASSERT_EQ(covered[static_cast<size_t>(i)].load(), 1);
                const int t = indexOf[static_cast<size_t>(i)];
                ASSERT_GE(t, 0);
                ASSERT_LT(t, count);
                ASSERT_EQ(t == 0, threadOf[static_cast<size_t>(i)] == std::this_thread::get_id());
                for (int64_t j = 0; j < i; ++j) {
                    ASSERT_EQ(t == indexOf[static_cast<size_t>(j)],
                              threadOf[static_cast<size_t>(i)] == threadOf[static_cast<size_t>(j)])
                        << "tasks " << j << " and " << i;
                }
            }
        }
    }
}

// The work beside the shared tasks comes first on the calling thread: no task runs there
// before it has returned, while the workers may take tasks meanwhile. Rounds with a pause
// before them find the workers asleep, the others find them still waiting awake; either way
// every task runs once.
TEST(WorkThreads, CallerRunsFirstBeforeItTakesTasksAwakeOrAfterSleeping) {
    for (const int count : {2, 6}) {
        SCOPED_TRACE(count);
        WorkThreads threads(count);
        for (int round = 0; round < 60; ++round) {
            if (round % 4 == 3) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            const int64_t n = 1 + round % 23;
            std::atomic<bool> firstDone{false};
            std::atomic<int> callerTasksBeforeFirst{0};
            std::vector<std::atomic<int>> covered(static_cast<size_t>(n));
            threads.forEachTask(
                n,
                [&](int t, int64_t i) {
                    if (t == 0 && !firstDone.load()) {
                        ++callerTasksBeforeFirst;
                    }
                    ++covered[static_cast<size_t>(i)];
                },
                [&] {
                    std::this_thread::sleep_for(std::chrono::microseconds(round % 3 * 200));
                    firstDone = true;
                });
            ASSERT_TRUE(firstDone.load());
            ASSERT_EQ(callerTasksBeforeFirst.load(), 0);
            for (const std::atomic<int>& calls : covered) {
                ASSERT_EQ(calls.load(), 1);
            }
        }
    }
}

// Sets used inside each other's tasks, as a stage's threads read through a stream's own
// threads: every task of the outer set hands tasks out on the inner set of its thread, and
// one thread of runOnEach waits for another's nested calls. Nothing may hang, and every inner
// task runs once.
TEST(WorkThreads, NestedSetsDoNotDeadlock) {
    constexpr int Outer = 4;
    WorkThreads outer(Outer);
    std::vector<std::unique_ptr<WorkThreads>> inner;
    for (int t = 0; t < Outer; ++t) {
        inner.push_back(std::make_unique<WorkThreads>(3));
    }
    for (int round = 0; round < 40; ++round) {
        constexpr int64_t Tasks = 17;
        constexpr int64_t InnerTasks = 9;
        std::vector<std::atomic<int>> covered(static_cast<size_t>(Tasks * InnerTasks));
        outer.forEachTask(Tasks, [&](int t, int64_t i) {
            inner[static_cast<size_t>(t)]->forEachTask(
                InnerTasks, [&](int64_t j) { ++covered[static_cast<size_t>(i * InnerTasks + j)]; });
        });
        for (const std::atomic<int>& calls : covered) {
            ASSERT_EQ(calls.load(), 1);
        }
        std::atomic<int> innerCalls{0};
        std::atomic<bool> readerDone{false};
        outer.runOnEach([&](int t) {
            if (t == 0) {
                for (int k = 0; k < 5; ++k) {
                    inner[0]->forEachTask(4, [&](int64_t) { ++innerCalls; });
                }
                readerDone = true;
            } else {
                while (!readerDone.load()) {
                    std::this_thread::yield();
                }
            }
        });
        ASSERT_EQ(innerCalls.load(), 20);
    }
}

TEST(WorkThreads, AtLeastOneCoreAndOneThread) {
    EXPECT_GE(availableCores(), 1);
    EXPECT_EQ(WorkThreads(0).count(), 1);
}
