// ReplacingFile: writes an output under a temporary name beside it and renames it over the
// real name only once the whole output has been written, so an interrupted or failed run
// never leaves a half-written file under the user's name or destroys the file it replaces.
// The temporary file is created exclusively (never through a planted link or over another
// run's file) and registered for removal on interruption (common/temporary_files.h).
#pragma once

#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

// A stream buffer writing to a file descriptor through a buffer of its own, keeping the cause
// (errno) of the first write or seek that failed; after it, every write fails.
class DescriptorWriteBuffer : public std::streambuf {
  public:
    explicit DescriptorWriteBuffer(size_t bufferBytes) : bufferBytes_(bufferBytes) {}
    // Starts writing to fd (owned by the caller), with no error; the buffer is allocated here.
    void attach(int fd);
    // Stops writing to the descriptor (without writing out the buffer) and frees the buffer.
    void detach();
    // Writes out what is buffered; false (and the cause kept) when that fails.
    bool flushBuffered();
    // errno of the first failure since attach, 0 when there was none.
    int error() const { return error_; }

  protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* bytes, std::streamsize count) override;
    int sync() override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction,
                     std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

  private:
    bool writeAll(const char* bytes, size_t count);

    size_t bufferBytes_;
    int fd_ = -1;
    int error_ = 0;
    std::vector<char> buffer_;
};

class ReplacingFile {
  public:
    // Remembers the final name; nothing is created until open().
    explicit ReplacingFile(std::string finalName);
    // An output that was opened but not committed is removed; the final name is untouched.
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Creates the temporary file (temporaryPrefixFor the final name, made unique). Returns false
    // when it cannot be created; failureCause() then says why. Text and binary are the same
    // bytes here; the flag is kept for the callers' sake.
    bool open(bool text = false);
    // The stream to write to; valid after a successful open().
    std::ostream& stream() { return stream_; }
    bool isOpen() const { return fd_ >= 0; }
    // Writes out the buffer and closes the temporary file, which stays unpublished. False when
    // any write or the close failed.
    bool close();
    // Closes the temporary file (if still open), then renames it over the final name. Returns
    // false (and removes the temporary file) when any write, the close or the rename failed.
    bool commit();
    // Closes and removes the temporary file without touching the final name.
    void discard();

    // Opens, or prints "<program>: cannot create <final name>: <cause>; nothing was written\n"
    // on err and returns false.
    bool openOrReport(std::ostream& err, std::string_view program, bool text = false);
    // Commits, or prints "<program>: cannot write <final name>: <cause>; it was left unchanged\n"
    // on err and returns false.
    bool commitOrReport(std::ostream& err, std::string_view program);

    // Why the last open, write, close or rename failed (the system's text for its error, such
    // as "No space left on device"); "unknown cause" when no error code was left.
    std::string failureCause() const;

    const std::string& finalName() const { return finalName_; }
    const std::string& temporaryName() const { return temporaryName_; }

  private:
    bool closeDescriptor();

    std::string finalName_;
    std::string temporaryName_;
    int fd_ = -1;
    int error_ = 0;
    DescriptorWriteBuffer buffer_;
    std::ostream stream_;
};

// Size of the named file in bytes, or -1 when it cannot be determined.
int64_t fileSizeBytes(const std::string& name);
