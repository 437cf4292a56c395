#include "common/work_threads.h"

#include <cstdlib>
#include <sched.h>
#include <system_error>

namespace {

// Checks a waiting thread makes before it sleeps: the phases of a shared stage follow one
// another closely, and waking a sleeping thread takes far longer than these.
constexpr int SpinChecks = 2000;

inline void pauseBriefly() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

} // namespace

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

int parseThreadCount(const char* text) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 1 || value > MaxThreadCount) {
        return 0;
    }
    return static_cast<int>(value);
}

WorkThreads::WorkThreads(int count) : threadCount(count < 1 ? 1 : count) {
    workers.reserve(static_cast<size_t>(threadCount - 1));
    for (int t = 1; t < threadCount; ++t) {
        try {
            workers.emplace_back([this, t] { workerLoop(t); });
        } catch (const std::system_error&) {
            // The system gives no more threads: go on with those there are. Nothing that is
            // shared over them depends on their number.
            break;
        }
    }
    threadCount = static_cast<int>(workers.size()) + 1;
}

WorkThreads::~WorkThreads() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        isStopping = true;
        ++generation;
        publishedGeneration.store(generation, std::memory_order_release);
    }
    taskReady.notify_all();
    for (std::thread& worker : workers) {
        worker.join();
    }
}

void WorkThreads::workerLoop(int threadIndex) {
    uint64_t seen = 0;
    for (;;) {
        for (int i = 0;
             i < SpinChecks && publishedGeneration.load(std::memory_order_acquire) == seen; ++i) {
            pauseBriefly();
        }
        const std::function<void(int)>* task = nullptr;
        const std::function<void(int, int64_t)>* shared = nullptr;
        int64_t sharedTasks = 0;
        {
            std::unique_lock<std::mutex> lock(mutex);
            taskReady.wait(lock, [&] { return generation != seen; });
            if (isStopping) {
                return;
            }
            seen = generation;
            task = currentTask;
            if (task == nullptr) {
                // Shared tasks, unless they were all done and closed before this worker woke.
                if (sharedTask == nullptr) {
                    continue;
                }
                shared = sharedTask;
                sharedTasks = sharedCount;
                ++sharedWorkers;
            }
        }
        if (task == nullptr) {
            takeSharedTasks(*shared, sharedTasks, threadIndex);
            std::lock_guard<std::mutex> lock(mutex);
            if (--sharedWorkers == 0) {
                taskDone.notify_all();
            }
            continue;
        }
        (*task)(threadIndex);
        if (running.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard<std::mutex> lock(mutex);
            taskDone.notify_one();
        }
    }
}

void WorkThreads::takeSharedTasks(const std::function<void(int, int64_t)>& task, int64_t n,
                                  int thread) {
    for (int64_t i = sharedNext.fetch_add(1); i < n; i = sharedNext.fetch_add(1)) {
        task(thread, i);
        if (sharedDone.fetch_add(1, std::memory_order_acq_rel) + 1 == n) {
            std::lock_guard<std::mutex> lock(mutex);
            taskDone.notify_all();
        }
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
        running.store(threadCount - 1, std::memory_order_relaxed);
        ++generation;
        publishedGeneration.store(generation, std::memory_order_release);
    }
    taskReady.notify_all();
    task(0);
    for (int i = 0; i < SpinChecks && running.load(std::memory_order_acquire) != 0; ++i) {
        pauseBriefly();
    }
    std::unique_lock<std::mutex> lock(mutex);
    taskDone.wait(lock, [&] { return running.load(std::memory_order_acquire) == 0; });
    currentTask = nullptr;
}

void WorkThreads::forEachRange(int64_t n, const std::function<void(int, int64_t, int64_t)>& task) {
    const int parts = threadCount;
    runOnEach([&](int t) { task(t, partBegin(n, t, parts), partBegin(n, t + 1, parts)); });
}

void WorkThreads::forEachTask(int64_t n, const std::function<void(int64_t)>& task,
                              const std::function<void()>& first) {
    forEachTask(
        n, [&task](int, int64_t i) { task(i); }, first);
}

void WorkThreads::forEachTask(int64_t n, const std::function<void(int, int64_t)>& task,
                              const std::function<void()>& first) {
    if (threadCount == 1) {
        if (first) {
            first();
        }
        for (int64_t i = 0; i < n; ++i) {
            task(0, i);
        }
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        sharedTask = &task;
        sharedCount = n;
        sharedNext.store(0, std::memory_order_relaxed);
        sharedDone.store(0, std::memory_order_relaxed);
        ++generation;
        publishedGeneration.store(generation, std::memory_order_release);
    }
    taskReady.notify_all();
    if (first) {
        first();
    }
    takeSharedTasks(task, n, 0);
    for (int i = 0; i < SpinChecks && sharedDone.load(std::memory_order_acquire) != n; ++i) {
        pauseBriefly();
    }
    std::unique_lock<std::mutex> lock(mutex);
    taskDone.wait(lock, [&] { return sharedDone.load(std::memory_order_acquire) == n; });
    // Closed: a worker that wakes from now on finds nothing; those still in takeSharedTasks
    // find no task left and leave.
    sharedTask = nullptr;
    taskDone.wait(lock, [&] { return sharedWorkers == 0; });
}
