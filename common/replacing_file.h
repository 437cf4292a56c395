// ReplacingFile: writes an output under a temporary name beside it and renames it over the
// real name only once the whole output has been written, so an interrupted or failed run
// never leaves a half-written file under the user's name or destroys the file it replaces.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

class ReplacingFile {
  public:
    // Remembers the final name; nothing is created until open().
    explicit ReplacingFile(std::string finalName);
    // An output that was opened but not committed is removed; the final name is untouched.
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Creates the temporary file in the final name's directory (binary unless text is set).
    // Returns false when it cannot be created.
    bool open(bool text = false);
    // The stream to write to; valid after a successful open().
    std::ofstream& stream() { return out_; }
    bool isOpen() const { return out_.is_open(); }
    // Flushes and closes the temporary file, then renames it over the final name. Returns false
    // (and removes the temporary file) when any write, the close or the rename failed.
    bool commit();
    // Closes and removes the temporary file without touching the final name.
    void discard();

    const std::string& finalName() const { return finalName_; }
    const std::string& temporaryName() const { return temporaryName_; }

  private:
    std::string finalName_;
    std::string temporaryName_;
    std::ofstream out_;
};

// Size of the named file in bytes, or -1 when it cannot be determined.
int64_t fileSizeBytes(const std::string& name);
