#include "common/temporary_files.h"

#include "common/exit_status.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <new>
#include <random>
#include <unistd.h>

namespace {

// Registry slots: a slot is Free, being Written by its owner, or Ready (its name may be removed
// by the handler). Names are kept in fixed storage so that the handler never allocates.
constexpr size_t RegistrySlots = 512;
constexpr size_t RegistryNameBytes = 4096;

enum SlotState : int { Free = 0, Written = 1, Ready = 2 };

// The name belongs to whoever moved the state to Written; nobody else may change it until the
// state moves on.
struct RegistrySlot {
    std::atomic<int> state{Free};
    char name[RegistryNameBytes];
};

RegistrySlot registry[RegistrySlots];

// Draws from a generator seeded per thread from the system's entropy, the process id and the
// clock, so that two runs started together draw different names.
char randomNameChar() {
    static constexpr char Alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator([] {
        std::random_device device;
        const auto clock =
            static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        // seed_seq keeps the low 32 bits of each value, which for the clock are the fast-changing
        // ones.
        std::seed_seq seed{static_cast<uint64_t>(device()), static_cast<uint64_t>(::getpid()),
                           clock};
        return std::mt19937_64(seed);
    }());
    // The subtraction leaves out the string's terminating zero, so the index runs from 0 to 61.
    return Alphabet[generator() % (sizeof Alphabet - 1)];
}

// Blocks the signals that remove temporaries while a file is created and registered, so that
// no file is made that the handler would not know of.
class CleanupSignalsBlocked {
  public:
    // The mask belongs to the calling thread. A signal sent to that thread meanwhile stays pending
    // and is delivered once the destructor restores the old mask.
    CleanupSignalsBlocked() {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGTERM);
        sigaddset(&blocked, SIGINT);
        sigaddset(&blocked, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &blocked, &previous_);
    }
    ~CleanupSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    CleanupSignalsBlocked(const CleanupSignalsBlocked&) = delete;
    CleanupSignalsBlocked& operator=(const CleanupSignalsBlocked&) = delete;

  private:
    sigset_t previous_;
};

void onTerminatingSignal(int signalNumber) {
    removeTemporaryFiles();
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(signalNumber, &standard, nullptr);
    sigset_t unblocked;
    sigemptyset(&unblocked);
    sigaddset(&unblocked, signalNumber);
    // The signal is blocked while its own handler runs, so without this the raise below would stay
    // pending until the handler returned.
    pthread_sigmask(SIG_UNBLOCK, &unblocked, nullptr);
    raise(signalNumber);
}

void removeAtExit() {
    removeTemporaryFiles();
}

} // namespace

std::string temporaryPrefixFor(const std::string& finalName) {
    static constexpr char Marker[] = ".partial-";
    const size_t slash = finalName.rfind('/');
    const size_t baseStart = slash == std::string::npos ? 0 : slash + 1;
    // The marker takes 9 bytes and the unique characters 6, which leaves 255 - 9 - 6 = 240 for the
    // base name. If a two-byte character sits at offsets 239 and 240, the first dropped byte is a
    // continuation byte, so the cut moves back to 239 and drops the whole character.
    const size_t room = MaxFileNameBytes - (sizeof Marker - 1) - TemporaryUniqueChars;
    size_t baseBytes = finalName.size() - baseStart;
    if (baseBytes > room) {
        baseBytes = room;
        // Do not cut a UTF-8 character: back up over its continuation bytes.
        while (baseBytes > 0 &&
               (static_cast<unsigned char>(finalName[baseStart + baseBytes]) & 0xC0) == 0x80) {
            --baseBytes;
        }
    }
    return finalName.substr(0, baseStart + baseBytes) + Marker;
}

int createExclusiveFile(const std::string& prefix, const std::string& suffix, std::string& name) {
    constexpr int Attempts = 100;
    const CleanupSignalsBlocked blocked;
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        std::string candidate = prefix;
        for (size_t i = 0; i < TemporaryUniqueChars; ++i) {
            candidate.push_back(randomNameChar());
        }
        candidate += suffix;
        const int fd =
            ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // This must come before the guard unblocks the signals on return. A refused
            // registration is not an error: the file is still handed to the caller.
            registerTemporaryFile(candidate);
            name = std::move(candidate);
            return fd;
        }
        // Only a taken name is worth another draw; a missing directory or a full disk would fail
        // the same way each time.
        if (errno != EEXIST) {
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

bool registerTemporaryFile(const std::string& name) {
    // The terminating zero needs a byte too, so the longest name accepted has 4095 bytes.
    if (name.size() >= RegistryNameBytes) {
        return false;
    }
    for (RegistrySlot& slot : registry) {
        int expected = Free;
        // The exchange lets one caller win a free slot. Ready is stored only after the copy, so a
        // clean-up that comes in between skips the slot instead of unlinking half a name.
        if (slot.state.compare_exchange_strong(expected, Written)) {
            std::memcpy(slot.name, name.c_str(), name.size() + 1);
            slot.state.store(Ready);
            return true;
        }
    }
    return false;
}

void unregisterTemporaryFile(const std::string& name) {
    for (RegistrySlot& slot : registry) {
        if (slot.state.load() == Ready && name == slot.name) {
            int expected = Ready;
            // A clean-up may have claimed the slot since the load above; then the exchange fails
            // and the search goes on. A name registered twice loses one entry per call.
            if (slot.state.compare_exchange_strong(expected, Written)) {
                slot.state.store(Free);
                return;
            }
        }
    }
}

void removeTemporaryFiles() {
    // The handler can run between a failed call and the interrupted code's look at errno, so the
    // value is put back at the end.
    const int savedErrno = errno;
    for (RegistrySlot& slot : registry) {
        int expected = Ready;
        if (slot.state.compare_exchange_strong(expected, Written)) {
            ::unlink(slot.name);
            slot.state.store(Free);
        }
    }
    errno = savedErrno;
}

void installTemporaryFileCleanup() {
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction previous {};
        // With no new action given, this call only reads the current one.
        sigaction(signalNumber, nullptr, &previous);
        if (previous.sa_handler == SIG_IGN) {
            continue; // started with it ignored (nohup, a background job): leave it so
        }
        struct sigaction handler {};
        handler.sa_handler = onTerminatingSignal;
        // Blocking all three signals during the handler keeps a second one from interrupting the
        // clean-up.
        sigemptyset(&handler.sa_mask);
        sigaddset(&handler.sa_mask, SIGTERM);
        sigaddset(&handler.sa_mask, SIGINT);
        sigaddset(&handler.sa_mask, SIGHUP);
        sigaction(signalNumber, &handler, nullptr);
    }
    // By default SIGXFSZ ends the process at once, without running the exit clean-up; ignored, it
    // leaves the write to fail with EFBIG.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, nullptr);
    std::atexit(removeAtExit);
}

void stopForLackOfMemory(void (*report)(const void* context), const void* context) {
    static std::mutex stopping;
    stopping.lock(); // never unlocked: the process ends below
    report(context);
    removeTemporaryFiles();
    std::cout.flush();
    std::fflush(stdout);
    std::_Exit(ExitOutOfMemory);
}

namespace {

const char* runningProgram = "";

void reportProgramOutOfMemory(const void* program) {
    std::fprintf(stderr,
                 "%s: out of memory; the run was stopped, its unfinished output removed, "
                 "and files of earlier runs left as they were\n",
                 static_cast<const char*>(program));
}

// A failed operator new on any thread, the work threads' included: a std::bad_alloc thrown
// there would end the program without the clean-up, or unwind the calling thread while the
// work threads still use what it releases.
void onFailedAllocation() {
    stopForLackOfMemory(reportProgramOutOfMemory, runningProgram);
}

} // namespace

int runWithTemporaryFileCleanup(const char* program, int (*body)(int, char**), int argc,
                                char** argv) {
    installTemporaryFileCleanup();
    runningProgram = program;
    std::set_new_handler(onFailedAllocation);
    try {
        return body(argc, argv);
    } catch (const std::bad_alloc&) {
        stopForLackOfMemory(reportProgramOutOfMemory, program);
    }
}
