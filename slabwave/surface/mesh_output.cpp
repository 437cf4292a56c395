#include "slabwave/surface/mesh_output.h"

#include "slabwave/config/run_status.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t WriteBufferBytes = size_t{1} << 20;

struct PendingFile {
    std::string finalName;
    std::string temporaryName;
};

struct MeshOutput {
    std::FILE* file = nullptr;
    int32_t nextFileNumber = 1;     // number for the next new file name
    std::vector<PendingFile> files; // every file of the run, the current one last
    std::unique_ptr<char[]> buffer;
};

MeshOutput output;

bool closeCurrent() {
    if (output.file == nullptr) {
        return true;
    }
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

void openFile(int32_t number) {
    PendingFile pending;
    pending.finalName = meshFileName(number);
    pending.temporaryName = pending.finalName + ".partial-" + std::to_string(::getpid());
    output.file = std::fopen(pending.temporaryName.c_str(), "wb");
    if (output.file == nullptr) {
        failRun("cannot create output file %s (as %s): %s", pending.finalName.c_str(),
                pending.temporaryName.c_str(), std::strerror(errno));
        return;
    }
    if (!output.buffer) {
        output.buffer = std::make_unique<char[]>(WriteBufferBytes);
    }
    std::setvbuf(output.file, output.buffer.get(), _IOFBF, WriteBufferBytes);
    output.files.push_back(std::move(pending));
}

} // namespace

std::string meshFileName(int32_t number) {
    char name[32];
    std::snprintf(name, sizeof(name), "output%02d.bobj", number);
    return name;
}

std::FILE* currentMeshFile() {
    return output.file;
}

void prepareMeshFileForSlab() {
    if (output.file == nullptr) {
        if (output.files.empty()) {
            openFile(0);
        }
        return;
    }
    // The write position of the stream (buffered bytes included) is the file's length, since
    // the file is only ever appended to.
    if (::ftello(output.file) > MaxMeshFileBytes) {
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
    if (std::fwrite(bytes, 1, count, output.file) != count) {
        failRun("cannot write output file %s (as %s): %s", output.files.back().finalName.c_str(),
                output.files.back().temporaryName.c_str(), std::strerror(errno));
    }
}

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
    for (const PendingFile& pending : output.files) {
        if (publish) {
            if (std::rename(pending.temporaryName.c_str(), pending.finalName.c_str()) != 0) {
                failRun("cannot rename %s to %s: %s", pending.temporaryName.c_str(),
                        pending.finalName.c_str(), std::strerror(errno));
                std::remove(pending.temporaryName.c_str());
            }
        } else {
            std::remove(pending.temporaryName.c_str());
        }
    }
    output.files.clear();
}

void resetMeshOutput() {
    if (output.file != nullptr) {
        std::fclose(output.file);
        output.file = nullptr;
    }
    for (const PendingFile& pending : output.files) {
        std::remove(pending.temporaryName.c_str());
    }
    output = MeshOutput{};
}
