// LineReader: reads a stream in blocks and hands out its lines, or raw bytes, as views into one
// buffer, without an allocation per line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string_view>
#include <vector>

// A line is what comes before a '\n' (or before the end of the input); one carriage return right
// before that end is not part of it. Lines and raw bytes may be mixed: a text header followed by
// a binary body is read with next() and then with peekBytes()/consume().
class LineReader {
  public:
    enum class Status { Line, Overlong, End };

    // blockBytes is the size of each read from the stream (0 counts as 1); lines longer than
    // maxLineBytes (not counting the line end) are skipped whole and reported as Overlong.
    LineReader(std::istream& in, std::size_t blockBytes, std::size_t maxLineBytes);

    // The next line as a view valid until the next call. End once the input is used up or the
    // stream failed.
    Status next(std::string_view& line);

    // A view of the next n bytes, read ahead as needed and valid until the next call of any
    // reading function; nullptr when the input ends (or fails) before n bytes. Consumes nothing.
    const char* peekBytes(std::size_t n) {
        if (end_ - begin_ >= n) {
            return buffer_.data() + begin_;
        }
        return peekSlow(n);
    }
    // Drops n bytes that peekBytes() has shown.
    void consume(std::size_t n) {
        begin_ += n;
        scanned_ = 0;
    }
    // Drops the next n bytes; false when the input ended (or failed) before them.
    bool skipBytes(uint64_t n);

    // Bytes handed out so far (lines with their line ends, consumed and skipped bytes).
    int64_t consumedBytes() const { return streamBytes_ - static_cast<int64_t>(end_ - begin_); }
    void setMaxLineBytes(std::size_t maxLineBytes) { maxLineBytes_ = maxLineBytes; }
    bool readError() const { return error_; }

  private:
    Status finish(std::string_view text, std::string_view& line) const;
    const char* peekSlow(std::size_t n);
    void fill();
    void skipRestOfLine();

    std::istream& in_;
    const std::size_t blockBytes_;
    std::size_t maxLineBytes_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;   // first byte not handed out yet
    std::size_t end_ = 0;     // end of the bytes read
    std::size_t scanned_ = 0; // pending bytes already searched for '\n'
    int64_t streamBytes_ = 0; // bytes read from the stream so far
    bool atEnd_ = false;
    bool error_ = false;
};
