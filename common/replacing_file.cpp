/*
 * Output goes to a temporary file that takes the final name only once everything has been written.
 * ReplacingFile::open creates that file and attaches its descriptor to the DescriptorWriteBuffer
 * beneath stream_; bytes collect there and reach the descriptor when the buffer fills, is flushed
 * or seeks. commit() flushes, closes and renames, while a failure on the way, or destruction
 * without a commit, removes the temporary file and leaves the final name alone. The first error
 * number is kept, and in the buffer it stops all later writes.
 */
#include "common/replacing_file.h"

#include "common/temporary_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace {

constexpr size_t ReplacingFileBufferBytes = size_t{1} << 18;

} // namespace

void DescriptorWriteBuffer::attach(int fd) {
    fd_ = fd;
    error_ = 0;
    buffer_.resize(bufferBytes_);
    setp(buffer_.data(), buffer_.data() + buffer_.size());
}

// Bytes still pending are dropped, so flush first to keep them. The swap releases the memory, and
// closing the descriptor stays with the caller.
void DescriptorWriteBuffer::detach() {
    fd_ = -1;
    setp(nullptr, nullptr);
    std::vector<char>().swap(buffer_);
}

bool DescriptorWriteBuffer::writeAll(const char* bytes, size_t count) {
    if (error_ != 0 || fd_ < 0) {
        return false;
    }
    // write() may take fewer bytes than asked, so the loop goes on from where it stopped.
    while (count > 0) {
        const ssize_t written = ::write(fd_, bytes, count);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            error_ = errno;
            return false;
        }
        // Without this, a call that keeps writing nothing would loop forever.
        if (written == 0) {
            error_ = EIO;
            return false;
        }
        bytes += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

bool DescriptorWriteBuffer::flushBuffered() {
    const size_t pending = static_cast<size_t>(pptr() - pbase());
    const bool isWritten = pending == 0 || writeAll(pbase(), pending);
    // The buffer is emptied even after a failed write: its bytes are lost, and error_ makes later
    // flushes fail too.
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return isWritten && error_ == 0;
}

DescriptorWriteBuffer::int_type DescriptorWriteBuffer::overflow(int_type c) {
    if (!flushBuffered()) {
        return traits_type::eof();
    }
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::not_eof(c);
    }
    // Still no room after a flush means a buffer of no size, as after detach(); writeAll then
    // refuses because fd_ is -1.
    if (pptr() == epptr()) {
        const char byte = traits_type::to_char_type(c);
        return writeAll(&byte, 1) ? c : traits_type::eof();
    }
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

std::streamsize DescriptorWriteBuffer::xsputn(const char* bytes, std::streamsize count) {
    if (error_ != 0 || count <= 0) {
        return error_ != 0 ? 0 : count;
    }
    const auto room = static_cast<std::streamsize>(epptr() - pptr());
    // With a buffer of 262144 bytes and 262000 held, 144 are free: 144 more bytes are copied,
    // while 145 cause a flush and a direct write.
    if (count <= room) {
        std::memcpy(pptr(), bytes, static_cast<size_t>(count));
        pbump(static_cast<int>(count));
        return count;
    }
    // Too much for the buffer: write out what it holds, then the bytes themselves.
    if (!flushBuffered() || !writeAll(bytes, static_cast<size_t>(count))) {
        return 0;
    }
    return count;
}

int DescriptorWriteBuffer::sync() {
    return flushBuffered() ? 0 : -1;
}

DescriptorWriteBuffer::pos_type DescriptorWriteBuffer::seekoff(off_type offset,
                                                               std::ios_base::seekdir direction,
                                                               std::ios_base::openmode which) {
    const pos_type failed = pos_type(off_type(-1));
    if ((which & std::ios_base::out) == 0 || fd_ < 0 || error_ != 0) {
        return failed;
    }
    // A plain position query needs no flush: with the descriptor at 1000 and 24 bytes pending it
    // answers 1024.
    if (offset == 0 && direction == std::ios_base::cur) {
        const off_t at = ::lseek(fd_, 0, SEEK_CUR);
        return at < 0 ? failed : pos_type(off_type(at) + (pptr() - pbase()));
    }
    // Pending bytes belong at the old position, so they go out before the descriptor moves.
    if (!flushBuffered()) {
        return failed;
    }
    const int whence = direction == std::ios_base::beg   ? SEEK_SET
                       : direction == std::ios_base::cur ? SEEK_CUR
                                                         : SEEK_END;
    const off_t at = ::lseek(fd_, static_cast<off_t>(offset), whence);
    if (at < 0) {
        error_ = errno;
        return failed;
    }
    return pos_type(off_type(at));
}

DescriptorWriteBuffer::pos_type DescriptorWriteBuffer::seekpos(pos_type position,
                                                               std::ios_base::openmode which) {
    return seekoff(off_type(position), std::ios_base::beg, which);
}

ReplacingFile::ReplacingFile(std::string finalName)
    : finalName_(std::move(finalName)), buffer_(ReplacingFileBufferBytes), stream_(&buffer_) {}

ReplacingFile::~ReplacingFile() {
    discard();
}

bool ReplacingFile::open(bool text) {
    (void)text;
    discard();
    error_ = 0;
    fd_ = createExclusiveFile(temporaryPrefixFor(finalName_), "", temporaryName_);
    if (fd_ < 0) {
        error_ = errno;
        temporaryName_.clear();
        stream_.setstate(std::ios::badbit);
        return false;
    }
    buffer_.attach(fd_);
    // A reopened stream may still carry badbit from an earlier failure.
    stream_.clear();
    return true;
}

bool ReplacingFile::closeDescriptor() {
    if (fd_ < 0) {
        return error_ == 0;
    }
    // stream_.fail() also catches failures for which the buffer has no error number; close()
    // reports those as EIO.
    const bool isFlushed = buffer_.flushBuffered() && !stream_.fail();
    if (buffer_.error() != 0 && error_ == 0) {
        error_ = buffer_.error();
    }
    buffer_.detach();
    const int closed = ::close(fd_);
    if (closed != 0 && error_ == 0) {
        error_ = errno;
    }
    fd_ = -1;
    return isFlushed && closed == 0;
}

bool ReplacingFile::close() {
    if (fd_ < 0 && temporaryName_.empty()) {
        return false;
    }
    const bool isClosed = closeDescriptor();
    if (!isClosed) {
        error_ = error_ != 0 ? error_ : EIO;
    }
    return isClosed;
}

bool ReplacingFile::commit() {
    if (temporaryName_.empty()) {
        return false;
    }
    // Both an open file and one already closed by close() can be committed; after a failed close
    // error_ is set, so the rename is skipped.
    bool isGood = fd_ >= 0 ? close() : error_ == 0;
    if (isGood && std::rename(temporaryName_.c_str(), finalName_.c_str()) != 0) {
        error_ = errno;
        isGood = false;
    }
    if (isGood) {
        unregisterTemporaryFile(temporaryName_);
        // With the name cleared, the destructor has nothing to remove.
        temporaryName_.clear();
        return true;
    }
    // discard() leaves error_ alone, so failureCause() can still name the reason.
    discard();
    return false;
}

void ReplacingFile::discard() {
    if (fd_ >= 0) {
        buffer_.detach();
        ::close(fd_);
        fd_ = -1;
    }
    if (!temporaryName_.empty()) {
        std::remove(temporaryName_.c_str());
        unregisterTemporaryFile(temporaryName_);
        temporaryName_.clear();
    }
}

bool ReplacingFile::openOrReport(std::ostream& err, std::string_view program, bool text) {
    if (open(text)) {
        return true;
    }
    err << program << ": cannot create " << finalName_ << ": " << failureCause()
        << "; nothing was written\n";
    return false;
}

bool ReplacingFile::commitOrReport(std::ostream& err, std::string_view program) {
    if (commit()) {
        return true;
    }
    err << program << ": cannot write " << finalName_ << ": " << failureCause()
        << "; it was left unchanged\n";
    return false;
}

std::string ReplacingFile::failureCause() const {
    return error_ != 0 ? std::strerror(error_) : "unknown cause";
}

int64_t fileSizeBytes(const std::string& name) {
    std::error_code error;
    const auto size = std::filesystem::file_size(name, error);
    if (error) {
        // A size that cannot be had gives -1, so that 0 still means an empty file.
        return -1;
    }
    return static_cast<int64_t>(size);
}
