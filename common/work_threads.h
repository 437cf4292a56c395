// A small persistent set of worker threads that runs one task on every thread and returns
// when all are done, and the number of cores the process may use.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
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
// not start that many, count() tells how many there are.
class WorkThreads {
  public:
    explicit WorkThreads(int count);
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
    // returned, without waiting for workers that have not woken by then: they find no task.
    void forEachTask(int64_t n, const std::function<void(int64_t)>& task,
                     const std::function<void()>& first = {});
    // The same, calling task(t, i) with t the index of the thread that runs it (0 the calling
    // thread, as in runOnEach), for state that each thread keeps to itself.
    void forEachTask(int64_t n, const std::function<void(int, int64_t)>& task,
                     const std::function<void()>& first = {});

  private:
    void workerLoop(int threadIndex);
    void takeSharedTasks(const std::function<void(int, int64_t)>& task, int64_t n, int thread);

    int threadCount;
    std::vector<std::thread> workers;
    std::mutex mutex;
    std::condition_variable taskReady;
    std::condition_variable taskDone;
    const std::function<void(int)>* currentTask = nullptr; // of runOnEach
    uint64_t generation = 0; // counts tasks handed out (and the stop), so a worker runs each once
    std::atomic<uint64_t> publishedGeneration{0}; // generation, for waiting without the lock
    std::atomic<int> running{0};                  // workers still inside the current task
    bool isStopping = false;

    // The open tasks of forEachTask: sharedTask is null once they are closed to late workers.
    const std::function<void(int, int64_t)>* sharedTask = nullptr;
    int64_t sharedCount = 0;
    std::atomic<int64_t> sharedNext{0}; // the next task to hand out
    std::atomic<int64_t> sharedDone{0}; // tasks that have returned
    int sharedWorkers = 0;              // workers taking tasks, under the lock
};

// Bounds of part t of [0, n) split into parts contiguous parts: [n * t / parts, n * (t+1) / parts).
inline int64_t partBegin(int64_t n, int t, int parts) {
    return n * t / parts;
}
