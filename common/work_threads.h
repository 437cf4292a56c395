// A small persistent set of worker threads that runs one task on every thread and returns
// when all are done, and the number of cores the process may use.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <pthread.h>
#include <thread>
#include <vector>

// The cores this process may run on (its CPU affinity set), at least 1.
int availableCores();

// Largest thread count a program's --threads accepts; more than this only adds waiting threads.
inline constexpr long MaxThreadCount = 1024;

// The value of a --threads option: a whole decimal number from 1 to MaxThreadCount, or 0.
int parseThreadCount(const char* text);

// count threads in all: the calling thread and count - 1 workers that wait between tasks.
// With count 1 there are no workers and every task runs on the caller. When the system will
// not start that many, count() tells how many there are. With stackBytes, the workers run on
// stacks of that size (raised to the system's least) instead of the default: for tasks that
// make no deep calls, so that many such threads take little memory.
class WorkThreads {
  public:
    explicit WorkThreads(int count, size_t stackBytes = 0);
    ~WorkThreads();
    WorkThreads(const WorkThreads&) = delete;
    WorkThreads& operator=(const WorkThreads&) = delete;

    int count() const { return threadCount; }

    // Calls task(t) once for every t in [0, count()), task(0) on the calling thread, and
    // returns when every call has returned. Calls must not throw. Not reentrant: a task never
    // calls runOnEach of the same set.
    void runOnEach(const std::function<void(int)>& task);

    // Splits [0, n) into count() contiguous parts in order and calls task(t, begin, end) for
    // each part t on thread t (an empty part too, with begin == end).
    void forEachRange(int64_t n, const std::function<void(int, int64_t, int64_t)>& task);

    // Calls task(i) once for every i in [0, n), each i handed to whichever thread asks next, so
    // that a thread the system holds back delays only the task it holds. The calling thread
    // first runs first (when given), then takes tasks too. Returns once every task has
    // returned, without waiting for workers that have not woken or not asked again by then:
    // they find no task.
    void forEachTask(int64_t n, const std::function<void(int64_t)>& task,
                     const std::function<void()>& first = {});
    // The same, calling task(t, i) with t the index of the thread that runs it (0 the calling
    // thread, as in runOnEach), for state that each thread keeps to itself.
    void forEachTask(int64_t n, const std::function<void(int, int64_t)>& task,
                     const std::function<void()>& first = {});

  private:
    // What the workers are handed, in one word that they wait on: the call's number times four
    // plus its kind. A call of runOnEach stays handed out until every worker has run it.
    enum CallKind : uint32_t { Idle = 0, Each = 1, Shared = 2, Stop = 3 };
    static constexpr uint32_t KindBits = 2;
    static constexpr uint32_t NumberMask = (uint32_t{1} << (32 - KindBits)) - 1;

    void workerLoop(int threadIndex);
    // Hands out a call of the given kind and returns its number.
    uint32_t handOut(CallKind kind);
    // Runs tasks of the shared call numbered number while there are any left.
    void takeSharedTasks(uint32_t number, const std::function<void(int, int64_t)>* task, int64_t n,
                         int thread);
    // Takes the shared call's next task: true with its index in index, false when the call has
    // none left or is no longer the one numbered number.
    bool claimTask(uint32_t number, int64_t n, int64_t& index);
    // One shared call of forEachTask, of at most INT32_MAX tasks.
    void runShared(int64_t n, const std::function<void(int, int64_t)>& task,
                   const std::function<void()>& first);

    int threadCount;
    std::vector<pthread_t> workers;
    uint32_t calls = 0; // the caller's count of the calls handed out

    // Each on a cache line of its own: the waiting workers read callWord, the threads taking
    // tasks write sharedNext and sharedDone.
    alignas(64) std::atomic<uint32_t> callWord{0};
    alignas(64) std::atomic<int32_t> running{0};   // workers still to run the call of runOnEach
    alignas(64) std::atomic<uint32_t> doneCall{0}; // the last shared call whose tasks are done
    // The shared call's number in the upper half and its next task in the lower: a worker that
    // comes late, holding an earlier call's task, cannot take a task of a later call.
    alignas(64) std::atomic<uint64_t> sharedNext{0};
    alignas(64) std::atomic<int64_t> sharedDone{0}; // tasks of the shared call that have returned

    // The call's task. The shared call's is written after sharedNext is set for it: a worker
    // that reads a later call's task or count is sure to find sharedNext moved on too.
    alignas(64) const std::function<void(int)>* eachTask = nullptr;
    std::atomic<const std::function<void(int, int64_t)>*> sharedTask{nullptr};
    std::atomic<int64_t> sharedCount{0};
};

// Bounds of part t of [0, n) split into parts contiguous parts: [n * t / parts, n * (t+1) / parts).
inline int64_t partBegin(int64_t n, int t, int parts) {
    return n * t / parts;
}
