/*
 * Cuts a stream into lines or raw bytes out of one growing buffer. The pending bytes lie between
 * begin_ and end_: next() searches them for a line end and, finding none, has fill() append a
 * block and tries again, while skipBytes() and peekSlow() loop over fill() in the same way. fill()
 * may move or reallocate the buffer, so earlier views into it become invalid and pointers are
 * taken afresh on each round.
 */
#include "meshcloud/line_reader.h"

#include <cstring>

LineReader::LineReader(std::istream& in, std::size_t blockBytes, std::size_t maxLineBytes)
    : in_(in), blockBytes_(blockBytes > 0 ? blockBytes : 1), maxLineBytes_(maxLineBytes) {}

LineReader::Status LineReader::next(std::string_view& line) {
    for (;;) {
        if (error_) {
            return Status::End;
        }
        const std::size_t pending = end_ - begin_;
        const char* const start = buffer_.data() + begin_;
        // The search resumes at scanned_, so a line spanning many blocks is not searched from its
        // start after each fill(). Code that hands out or drops bytes must reset scanned_ to 0, or
        // the next search would start too far in and miss a line end.
        const void* found =
            pending > scanned_ ? std::memchr(start + scanned_, '\n', pending - scanned_) : nullptr;
        if (found != nullptr) {
            const auto length = static_cast<std::size_t>(static_cast<const char*>(found) - start);
            begin_ += length + 1;
            scanned_ = 0;
            return finish(std::string_view(start, length), line);
        }
        scanned_ = pending;
        if (atEnd_) {
            if (pending == 0) {
                return Status::End;
            }
            begin_ = end_;
            scanned_ = 0;
            return finish(std::string_view(start, pending), line);
        }
        // One byte more than the limit may still be a carriage return before the line end.
        if (pending > maxLineBytes_ + 1) {
            // With a limit of 5, "abcde\r" leaves 6 bytes pending and waits for more; a seventh
            // byte that is no line end proves the line too long.
            skipRestOfLine();
            return Status::Overlong;
        }
        fill();
    }
}

bool LineReader::skipBytes(uint64_t n) {
    for (;;) {
        const std::size_t pending = end_ - begin_;
        if (n <= pending) {
            consume(static_cast<std::size_t>(n));
            return true;
        }
        n -= pending;
        begin_ = end_;
        scanned_ = 0;
        if (atEnd_ || error_) {
            return false;
        }
        fill();
    }
}

LineReader::Status LineReader::finish(std::string_view text, std::string_view& line) const {
    if (!text.empty() && text.back() == '\r') {
        text.remove_suffix(1);
    }
    // Needed besides the check in next(), since one block can hold an overlong line together with
    // its end.
    if (text.size() > maxLineBytes_) {
        return Status::Overlong;
    }
    line = text;
    return Status::Line;
}

const char* LineReader::peekSlow(std::size_t n) {
    while (end_ - begin_ < n) {
        if (atEnd_ || error_) {
            return nullptr;
        }
        fill();
    }
    return buffer_.data() + begin_;
}

// Appends one block after the pending bytes, moving them to the front first.
void LineReader::fill() {
    const std::size_t pending = end_ - begin_;
    if (begin_ > 0) {
        if (pending > 0) {
            std::memmove(buffer_.data(), buffer_.data() + begin_, pending);
        }
        begin_ = 0;
        end_ = pending;
    }
    if (buffer_.size() < end_ + blockBytes_) {
        buffer_.resize(end_ + blockBytes_);
    }
    in_.read(buffer_.data() + end_, static_cast<std::streamsize>(blockBytes_));
    const auto got = static_cast<std::size_t>(in_.gcount());
    end_ += got;
    streamBytes_ += static_cast<int64_t>(got);
    // A short read marks the end of the input; bad() tells a failed stream from a plain end.
    if (got < blockBytes_) {
        atEnd_ = true;
        error_ = in_.bad();
    }
}

// Drops the pending bytes and everything up to and including the next '\n'.
void LineReader::skipRestOfLine() {
    for (;;) {
        begin_ = end_ = 0;
        scanned_ = 0;
        if (atEnd_) {
            return;
        }
        fill();
        const void* found = std::memchr(buffer_.data(), '\n', end_);
        if (found != nullptr) {
            begin_ = static_cast<std::size_t>(static_cast<const char*>(found) - buffer_.data()) + 1;
            return;
        }
    }
}
