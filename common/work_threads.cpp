#include "common/work_threads.h"

#include <sched.h>

int availableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) {
            return count;
        }
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 0 ? static_cast<int>(hardware) : 1;
}

WorkThreads::WorkThreads(int count) : threadCount(count < 1 ? 1 : count) {
    workers.reserve(static_cast<size_t>(threadCount - 1));
    for (int t = 1; t < threadCount; ++t) {
        workers.emplace_back([this, t] { workerLoop(t); });
    }
}

WorkThreads::~WorkThreads() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        isStopping = true;
    }
    taskReady.notify_all();
    for (std::thread& worker : workers) {
        worker.join();
    }
}

void WorkThreads::workerLoop(int threadIndex) {
    uint64_t seen = 0;
    for (;;) {
        const std::function<void(int)>* task = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex);
            taskReady.wait(lock, [&] { return isStopping || generation != seen; });
            if (isStopping) {
                return;
            }
            seen = generation;
            task = currentTask;
        }
        (*task)(threadIndex);
        {
            std::lock_guard<std::mutex> lock(mutex);
            --running;
        }
        taskDone.notify_one();
    }
}

void WorkThreads::runOnEach(const std::function<void(int)>& task) {
    if (threadCount == 1) {
        task(0);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        currentTask = &task;
        running = threadCount - 1;
        ++generation;
    }
    taskReady.notify_all();
    task(0);
    std::unique_lock<std::mutex> lock(mutex);
    taskDone.wait(lock, [&] { return running == 0; });
    currentTask = nullptr;
}

void WorkThreads::forEachRange(int64_t n,
                               const std::function<void(int, int64_t, int64_t)>& task) {
    const int parts = threadCount;
    runOnEach([&](int t) { task(t, partBegin(n, t, parts), partBegin(n, t + 1, parts)); });
}

void WorkThreads::forEachTask(int64_t n, const std::function<void(int64_t)>& task) {
    std::atomic<int64_t> next{0};
    runOnEach([&](int) {
        for (int64_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) {
            task(i);
        }
    });
}
