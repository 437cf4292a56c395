#include "common/replacing_file.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <unistd.h>

ReplacingFile::ReplacingFile(std::string finalName) : finalName_(std::move(finalName)) {}

ReplacingFile::~ReplacingFile() { discard(); }

bool ReplacingFile::open(bool text) {
    discard();
    // Same directory as the final name, so the rename never crosses file systems.
    temporaryName_ = finalName_ + ".partial-" + std::to_string(static_cast<long>(getpid()));
    std::ios::openmode mode = std::ios::out | std::ios::trunc;
    if (!text) {
        mode |= std::ios::binary;
    }
    out_.open(temporaryName_, mode);
    if (!out_.is_open()) {
        temporaryName_.clear();
        return false;
    }
    return true;
}

bool ReplacingFile::commit() {
    if (!out_.is_open()) {
        return false;
    }
    out_.flush();
    bool isGood = static_cast<bool>(out_);
    out_.close();
    isGood = isGood && !out_.fail();
    if (isGood && std::rename(temporaryName_.c_str(), finalName_.c_str()) == 0) {
        temporaryName_.clear();
        return true;
    }
    std::remove(temporaryName_.c_str());
    temporaryName_.clear();
    return false;
}

void ReplacingFile::discard() {
    if (out_.is_open()) {
        out_.close();
    }
    if (!temporaryName_.empty()) {
        std::remove(temporaryName_.c_str());
        temporaryName_.clear();
    }
}

int64_t fileSizeBytes(const std::string& name) {
    std::error_code error;
    const auto size = std::filesystem::file_size(name, error);
    if (error) {
        return -1;
    }
    return static_cast<int64_t>(size);
}
