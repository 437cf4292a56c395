/*
 * Starts programs with fork and execv, reports how they ended and what they printed, and prepares
 * or reads the directories and files around them. runProgram blocks until the child ends and
 * collects its output through temporary files. startProgram returns at once, and its process id
 * must later go to waitForProgram, which reaps the child. A child whose setup fails ends with
 * status 126, one whose execv fails with 127.
 */
#include "tests/programs/program_runner.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The argument vector of execv: the program, its arguments, then a null pointer. It is built
// before the fork, so that the child only opens files and starts the program.
class ArgumentVector {
  public:
    // All words are stored before the first pointer is taken: a later push_back could reallocate
    // words_ and move short strings, whose characters may lie inside the string object itself.
    ArgumentVector(const std::string& program, const std::vector<std::string>& arguments) {
        words_.push_back(program);
        words_.insert(words_.end(), arguments.begin(), arguments.end());
        for (std::string& word : words_) {
            pointers_.push_back(word.data());
        }
        pointers_.push_back(nullptr);
    }
    // The pointers point into the words, which must therefore stay where they are.
    ArgumentVector(const ArgumentVector&) = delete;
    ArgumentVector& operator=(const ArgumentVector&) = delete;

    char* const* data() { return pointers_.data(); }

  private:
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
};

} // namespace

ProgramResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& directory, const std::string* input,
                         long long fileSizeLimitBytes) {
    namespace fs = std::filesystem;
    // The process id and the address of the caller's argument vector form the name, so calls
    // running at once in several threads with separate vectors do not share capture files.
    const fs::path capture =
        fs::temp_directory_path() / ("program_runner_" + std::to_string(getpid()) + "_" +
                                     std::to_string(reinterpret_cast<uintptr_t>(&arguments)));
    const std::string outPath = capture.string() + ".out";
    const std::string errPath = capture.string() + ".err";
    const std::string inPath = capture.string() + ".in";
    if (input != nullptr) {
        writeFileBytes(inPath, *input);
    }

    ArgumentVector argv(program, arguments);

    const pid_t child = fork();
    if (child == 0) {
        const int inFd = open(input != nullptr ? inPath.c_str() : "/dev/null", O_RDONLY);
        const int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (inFd < 0 || outFd < 0 || errFd < 0 || chdir(directory.c_str()) != 0) {
            // _exit skips the exit handlers and the flushing of stdio buffers copied from the
            // parent, which exit would run a second time.
            _exit(126);
        }
        dup2(inFd, 0);
        dup2(outFd, 1);
        dup2(errFd, 2);
        // The limit survives execv and covers the capture files too. Soft and hard limit are
        // equal, so an unprivileged program cannot raise it again.
        if (fileSizeLimitBytes > 0) {
            const rlimit limit{static_cast<rlim_t>(fileSizeLimitBytes),
                               static_cast<rlim_t>(fileSizeLimitBytes)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                _exit(126);
            }
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    ProgramResult result;
    int status = 0;
    // When fork or waitpid fails, exitStatus keeps its initial -1.
    if (child > 0 && waitpid(child, &status, 0) == child) {
        if (WIFEXITED(status)) {
            result.exitStatus = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            // A program killed by SIGTERM, signal 15, gives 143.
            result.exitStatus = 128 + WTERMSIG(status);
        }
    }
    result.standardOutput = slurp(outPath);
    result.standardError = slurp(errPath);
    std::error_code ignored;
    fs::remove(outPath, ignored);
    fs::remove(errPath, ignored);
    fs::remove(inPath, ignored);
    return result;
}

int startProgram(const std::string& program, const std::vector<std::string>& arguments,
                 const std::string& directory, const std::string& outputPath) {
    ArgumentVector argv(program, arguments);
    const pid_t child = fork();
    if (child == 0) {
        // Opened before chdir, so a relative outputPath counts from the caller's directory, while
        // a relative program path is looked up from the new one.
        const int outFd = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int inFd = open("/dev/null", O_RDONLY);
        if (outFd < 0 || inFd < 0 || chdir(directory.c_str()) != 0) {
            _exit(126);
        }
        dup2(inFd, 0);
        dup2(outFd, 1);
        // Sharing one open file gives both streams a common offset, so neither overwrites the
        // other's text.
        dup2(outFd, 2);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return child;
}

int waitForProgram(int processId, int seconds) {
    // One hundred polls about 10 ms apart make a second, so 20 seconds allow 2000 polls.
    for (int tick = 0; tick < seconds * 100; ++tick) {
        int status = 0;
        if (waitpid(processId, &status, WNOHANG) == processId) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        usleep(10000);
    }
    kill(processId, SIGKILL);
    // Reaps the killed child, which would otherwise stay a zombie.
    waitpid(processId, nullptr, 0);
    return -1;
}

std::string programPath(const std::string& name) {
    return std::string(SUITE_PROGRAM_DIR) + "/" + name;
}

std::string freshDirectory(const std::string& name) {
    namespace fs = std::filesystem;
    const fs::path path = fs::absolute(name);
    fs::remove_all(path);
    fs::create_directories(path);
    return path.string();
}

std::string directoryListing(const std::string& directory, const std::string& separator) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator promises no order, so sorting makes listings comparable.
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const std::string& name : names) {
        joined += (joined.empty() ? "" : separator) + name;
    }
    return joined;
}

std::string readFileBytes(const std::string& path) {
    return slurp(path);
}

void writeFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string withPlainChunkNames(const std::string& text) {
    const std::string head = "tmp_chunk_";
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const auto isAlnum = [&](char c) {
        return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    };
    std::string plain;
    size_t at = 0;
    for (size_t found = text.find(head); found != std::string::npos;
         found = text.find(head, found + 1)) {
        // "tmp_chunk_" 5 digits "_" 6 letters or digits ".dat": drop the "_" and the six.
        const size_t unique = found + head.size() + 5;
        // The length test comes first, so that the later reads stay inside the text. In
        // "tmp_chunk_00012_aB3xY9.dat" found is 0 and unique is 15; the name needs 26 characters,
        // which is unique + 11. The copy stops before the "_" at 15 and resumes at 22, giving
        // "tmp_chunk_00012.dat".
        if (unique + 11 > text.size() || text[unique] != '_' ||
            text.compare(unique + 7, 4, ".dat") != 0 ||
            !std::all_of(text.begin() + static_cast<std::ptrdiff_t>(found + head.size()),
                         text.begin() + static_cast<std::ptrdiff_t>(unique), isDigit) ||
            !std::all_of(text.begin() + static_cast<std::ptrdiff_t>(unique + 1),
                         text.begin() + static_cast<std::ptrdiff_t>(unique + 7), isAlnum)) {
            // A rejected match leaves at unchanged, so its text is copied with the next piece or
            // the tail.
            continue;
        }
        plain.append(text, at, unique - at);
        at = unique + 7;
    }
    plain.append(text, at, std::string::npos);
    return plain;
}
