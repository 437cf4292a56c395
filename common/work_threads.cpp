#include "common/work_threads.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <new>
#include <sched.h>

namespace {

// Checks a waiting thread makes (about five microseconds) before it sleeps: enough to catch a
// call that follows at once, as the phases of a shared stage often do. Waking a sleeping
// thread takes far longer (tens of microseconds on an idle machine, up to a millisecond on a
// busy one), but checking longer takes the cores of threads that have work, of this process
// or another, and on a busy machine a thread that spent its share checking is itself run late.
constexpr int SpinChecks = 200;

inline void pauseBriefly() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Waits until isDone holds for word's value and returns that value: checks it SpinChecks
// times, then sleeps on the word until its writer, having changed it, wakes the sleepers.
template <class T, class Done> T waitUntil(const std::atomic<T>& word, Done&& isDone) {
    for (int i = 0; i < SpinChecks; ++i) {
        const T value = word.load(std::memory_order_acquire);
        if (isDone(value)) {
            return value;
        }
        pauseBriefly();
    }
    for (;;) {
        const T value = word.load(std::memory_order_acquire);
        if (isDone(value)) {
            return value;
        }
        word.wait(value, std::memory_order_acquire);
    }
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
    // Used when the affinity query fails; hardware_concurrency may itself return 0 for unknown.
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

namespace {

// What a worker starts with.
struct WorkerStart {
    WorkThreads* threads;
    int index;
    void (*run)(WorkThreads&, int);
};

void* startWorker(void* argument) {
    const WorkerStart start = *static_cast<WorkerStart*>(argument);
    delete static_cast<WorkerStart*>(argument);
    start.run(*start.threads, start.index);
    return nullptr;
}

} // namespace

WorkThreads::WorkThreads(int count, size_t stackBytes) : threadCount(count < 1 ? 1 : count) {
    workers.reserve(static_cast<size_t>(threadCount - 1));
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        threadCount = 1;
        return;
    }
    if (stackBytes > 0) {
        pthread_attr_setstacksize(&attributes,
                                  std::max(stackBytes, static_cast<size_t>(PTHREAD_STACK_MIN)));
    }
    for (int t = 1; t < threadCount; ++t) {
        auto* start = new (std::nothrow) WorkerStart{
            this, t, [](WorkThreads& threads, int index) { threads.workerLoop(index); }};
        pthread_t worker{};
        if (start == nullptr || pthread_create(&worker, &attributes, startWorker, start) != 0) {
            // The system gives no more threads: go on with those there are. Nothing that is
            // shared over them depends on their number.
            delete start;
            break;
        }
        workers.push_back(worker);
    }
    pthread_attr_destroy(&attributes);
    threadCount = static_cast<int>(workers.size()) + 1;
}

WorkThreads::~WorkThreads() {
    if (!workers.empty()) {
        handOut(Stop);
    }
    for (const pthread_t worker : workers) {
        pthread_join(worker, nullptr);
    }
}

uint32_t WorkThreads::handOut(CallKind kind) {
    calls = (calls + 1) & NumberMask;
    callWord.store(calls << KindBits | kind, std::memory_order_release);
    callWord.notify_all();
    return calls;
}

void WorkThreads::workerLoop(int threadIndex) {
    uint32_t seen = 0;
    for (;;) {
        const uint32_t word = waitUntil(callWord, [seen](uint32_t w) { return w != seen; });
        seen = word;
        const uint32_t number = word >> KindBits;
        switch (static_cast<CallKind>(word & ((1u << KindBits) - 1))) {
        case Stop:
            return;
        case Each:
            (*eachTask)(threadIndex);
            if (running.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                running.notify_one();
            }
            break;
        case Shared: {
            // Read before any task is taken: when they belong to a later call than number, so
            // does sharedNext, and no task is taken with them.
            const auto* task = sharedTask.load(std::memory_order_acquire);
            const int64_t n = sharedCount.load(std::memory_order_acquire);
            takeSharedTasks(number, task, n, threadIndex);
            break;
        }
        case Idle:
            break;
        }
    }
}

bool WorkThreads::claimTask(uint32_t number, int64_t n, int64_t& index) {
    uint64_t next = sharedNext.load(std::memory_order_acquire);
    for (;;) {
        const auto nextIndex = static_cast<int64_t>(next & UINT32_MAX);
        if (next >> 32 != number || nextIndex >= n) {
            return false;
        }
        if (sharedNext.compare_exchange_weak(next, next + 1, std::memory_order_acq_rel,
                                             std::memory_order_acquire)) {
            index = nextIndex;
            return true;
        }
    }
}

void WorkThreads::takeSharedTasks(uint32_t number, const std::function<void(int, int64_t)>* task,
                                  int64_t n, int thread) {
    for (int64_t i = 0; claimTask(number, n, i);) {
        (*task)(thread, i);
        if (sharedDone.fetch_add(1, std::memory_order_acq_rel) + 1 == n) {
            doneCall.store(number, std::memory_order_release);
            doneCall.notify_one();
        }
    }
}

void WorkThreads::runOnEach(const std::function<void(int)>& task) {
    if (threadCount == 1) {
        task(0);
        return;
    }
    eachTask = &task;
    running.store(threadCount - 1, std::memory_order_relaxed);
    handOut(Each);
    task(0);
    waitUntil(running, [](int32_t left) { return left == 0; });
}

void WorkThreads::forEachRange(int64_t n, const std::function<void(int, int64_t, int64_t)>& task) {
    const int parts = threadCount;
    // For n = 10 and 4 threads the bounds are 0, 2, 5, 7, 10.
    runOnEach([&](int t) { task(t, partBegin(n, t, parts), partBegin(n, t + 1, parts)); });
}

void WorkThreads::forEachTask(int64_t n, const std::function<void(int64_t)>& task,
                              const std::function<void()>& first) {
    forEachTask(
        n, [&task](int, int64_t i) { task(i); }, first);
}

void WorkThreads::forEachTask(int64_t n, const std::function<void(int, int64_t)>& task,
                              const std::function<void()>& first) {
    // A lone task without work beside it runs here rather than wait for a worker to wake.
    if (threadCount == 1 || n <= 0 || (n == 1 && !first)) {
        if (first) {
            first();
        }
        for (int64_t i = 0; i < n; ++i) {
            task(0, i);
        }
        return;
    }
    // A call's tasks are counted in the lower half of sharedNext: more are handed out in turns.
    constexpr int64_t TasksPerCall = INT32_MAX;
    for (int64_t begin = 0; begin < n; begin += TasksPerCall) {
        const int64_t count = std::min(TasksPerCall, n - begin);
        if (begin == 0) {
            runShared(count, task, first);
        } else {
            runShared(count, [&](int t, int64_t i) { task(t, begin + i); }, {});
        }
    }
}

void WorkThreads::runShared(int64_t n, const std::function<void(int, int64_t)>& task,
                            const std::function<void()>& first) {
    const uint32_t number = (calls + 1) & NumberMask;
    // sharedNext first: a worker late for an earlier call that reads the task or count set here
    // finds its number gone from sharedNext.
    sharedNext.store(uint64_t{number} << 32, std::memory_order_release);
    sharedDone.store(0, std::memory_order_relaxed);
    sharedCount.store(n, std::memory_order_release);
    sharedTask.store(&task, std::memory_order_release);
    handOut(Shared);
    if (first) {
        first();
    }
    takeSharedTasks(number, &task, n, 0);
    waitUntil(doneCall, [number](uint32_t done) { return done == number; });
}
