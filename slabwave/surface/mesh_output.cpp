/*
 * Sends mesh bytes to one buffered stream at a time and keeps every file opened so far in a single
 * process-wide state. prepareMeshFileForSlab has to run before writeMeshBytes, which drops its
 * bytes while no stream is open. Errors go to failRun instead of back to the caller, so
 * finishMeshOutput consults runStatus before it renames anything. The state has no lock, so calls
 * must not overlap.
 */
#include "slabwave/surface/mesh_output.h"

#include "common/temporary_files.h"
#include "slabwave/config/run_status.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t WriteBufferBytes = size_t{1} << 20;

// Leaves the list by rename or by removal; either way its temporary name is unregistered.
struct PendingFile {
    std::string finalName;
    std::string temporaryName;
};

struct MeshOutput {
    std::FILE* file = nullptr;
    // Starts at 1 because the first file gets the literal number 0.
    int32_t nextFileNumber = 1;     // number for the next new file name
    std::vector<PendingFile> files; // every file of the run, the current one last
    // The open stream writes through this memory, so it must outlive the stream; later files reuse
    // it.
    std::unique_ptr<char[]> buffer;
};

MeshOutput output;

// Having nothing open counts as success, so repeated calls are harmless. On false, failRun has
// already been called.
bool closeCurrent() {
    if (output.file == nullptr) {
        return true;
    }
    // Read before fclose ends the stream. It catches earlier failed writes, while fclose reports a
    // failure to flush the last buffered bytes.
    const bool failed = std::ferror(output.file) != 0;
    const bool closed = std::fclose(output.file) == 0;
    output.file = nullptr;
    if (failed || !closed) {
        failRun("cannot write output file %s (written as %s)",
                output.files.back().finalName.c_str(), output.files.back().temporaryName.c_str());
        return false;
    }
    return true;
}

// The file goes first and the registration second, so an interruption in between still finds the
// name registered.
void removePending(const PendingFile& pending) {
    std::remove(pending.temporaryName.c_str());
    unregisterTemporaryFile(pending.temporaryName);
}

// On failure output.file stays null and nothing joins output.files, so the list holds only files
// that had a working stream.
void openFile(int32_t number) {
    PendingFile pending;
    pending.finalName = meshFileName(number);
    const int fd =
        createExclusiveFile(temporaryPrefixFor(pending.finalName), "", pending.temporaryName);
    if (fd < 0) {
        failRun("cannot create output file %s (as %s*): %s", pending.finalName.c_str(),
                temporaryPrefixFor(pending.finalName).c_str(), std::strerror(errno));
        return;
    }
    output.file = ::fdopen(fd, "wb");
    if (output.file == nullptr) {
        failRun("cannot create output file %s (as %s): %s", pending.finalName.c_str(),
                pending.temporaryName.c_str(), std::strerror(errno));
        ::close(fd);
        removePending(pending);
        return;
    }
    if (!output.buffer) {
        output.buffer = std::make_unique<char[]>(WriteBufferBytes);
    }
    // setvbuf must precede any other operation on the stream. The buffer is free here because the
    // previous file was closed first.
    std::setvbuf(output.file, output.buffer.get(), _IOFBF, WriteBufferBytes);
    output.files.push_back(std::move(pending));
}

// The number of a file named as meshFileName names them, or -1 for any other name.
int32_t meshFileNumber(const std::string& name) {
    constexpr std::string_view Prefix = "output";
    constexpr std::string_view Suffix = ".bobj";
    // Demands at least two digits, so "output7.bobj" is turned away here.
    if (name.size() < Prefix.size() + 2 + Suffix.size() || !name.starts_with(Prefix) ||
        !name.ends_with(Suffix)) {
        return -1;
    }
    const std::string digits =
        name.substr(Prefix.size(), name.size() - Prefix.size() - Suffix.size());
    // Nine digits give at most 999999999, which fits int32_t.
    if (digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return -1;
    }
    const auto number = static_cast<int32_t>(std::strtol(digits.c_str(), nullptr, 10));
    // Formatting the number again rejects surplus zeros: "output007.bobj" yields 7, whose name is
    // "output07.bobj", hence -1.
    return meshFileName(number) == name ? number : -1;
}

// After publishing `published` files: removes the numbered files of an earlier run beyond them
// from the working directory, so that the directory holds exactly this run's set, and says so.
void removeSurplusFiles(int32_t published) {
    std::vector<std::pair<int32_t, std::string>> surplus;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(".", error)) {
        const std::string name = entry.path().filename().string();
        const int32_t number = meshFileNumber(name);
        // Names that gave -1 drop out because published is at least 1 here. With 3 files
        // published, 00 to 02 stay and 03 onwards are collected; deletion waits until the
        // directory has been read.
        if (number >= published && !entry.is_directory(error)) {
            surplus.emplace_back(number, name);
        }
    }
    std::sort(surplus.begin(), surplus.end());
    for (const auto& [number, name] : surplus) {
        // A failure only warns, since this run's own files are already in place.
        if (std::remove(name.c_str()) == 0) {
            std::fprintf(stderr, "removed %s, left by an earlier run that wrote more files\n",
                         name.c_str());
        } else {
            std::fprintf(stderr,
                         "warning: cannot remove %s, left by an earlier run that wrote "
                         "more files: %s\n",
                         name.c_str(), std::strerror(errno));
        }
    }
}

} // namespace

std::string meshFileName(int32_t number) {
    char name[32];
    // Two digits are a minimum width: 7 gives "output07.bobj", 100 gives "output100.bobj".
    std::snprintf(name, sizeof(name), "output%02d.bobj", number);
    return name;
}

std::FILE* currentMeshFile() {
    return output.file;
}

void prepareMeshFileForSlab() {
    if (output.file == nullptr) {
        // A null stream with files listed means the current one was closed or could not be
        // continued, so file 0 must not be started again.
        if (output.files.empty()) {
            openFile(0);
        }
        return;
    }
    // The write position of the stream (buffered bytes included) is the file's length, since
    // the file is only ever appended to.
    if (::ftello(output.file) > MaxMeshFileBytes) {
        // The size is tested only between slabs, so a file can pass the limit by the output of its
        // last slab, and no slab is split over two files.
        const int32_t number = output.nextFileNumber;
        if (!closeCurrent()) {
            return;
        }
        openFile(number);
        ++output.nextFileNumber;
    }
}

void writeMeshBytes(const unsigned char* bytes, size_t count) {
    if (output.file == nullptr) {
        return;
    }
    // fwrite may only fill the buffer, so a full disk can surface at a later write or in
    // closeCurrent.
    if (std::fwrite(bytes, 1, count, output.file) != count) {
        failRun("cannot write output file %s (as %s): %s", output.files.back().finalName.c_str(),
                output.files.back().temporaryName.c_str(), std::strerror(errno));
    }
}

// The result can be dropped: a failure has reached failRun, and finishMeshOutput checks the run
// status.
void closeMeshFile() {
    closeCurrent();
}

void finishMeshOutput(bool publish) {
    if (!closeCurrent()) {
        publish = false;
    }
    if (publish && runStatus.isFailed) {
        publish = false;
    }
    int32_t published = 0;
    for (const PendingFile& pending : output.files) {
        if (publish) {
            if (std::rename(pending.temporaryName.c_str(), pending.finalName.c_str()) != 0) {
                failRun("cannot rename %s to %s: %s", pending.temporaryName.c_str(),
                        pending.finalName.c_str(), std::strerror(errno));
                removePending(pending);
            } else {
                unregisterTemporaryFile(pending.temporaryName);
                ++published;
            }
        } else {
            removePending(pending);
        }
    }
    // One failed rename leaves published below the number of files, and then the files of the
    // earlier run stay.
    if (publish && published > 0 && published == static_cast<int32_t>(output.files.size())) {
        removeSurplusFiles(published);
    }
    output.files.clear();
}

// Also puts the numbering back to 1, which finishMeshOutput leaves as it was. The stream is closed
// before the assignment frees its buffer, and its close result is ignored because the file is
// deleted next.
void resetMeshOutput() {
    if (output.file != nullptr) {
        std::fclose(output.file);
        output.file = nullptr;
    }
    for (const PendingFile& pending : output.files) {
        removePending(pending);
    }
    output = MeshOutput{};
}
