#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "io/write_all.hpp"

namespace quadspray {

// The one file a run writes. Pieces of a line collect in a fixed buffer and end_line() hands the
// whole line, newline included, to the OS in one write request, so a reader of the growing file
// only ever sees complete lines. After the first failed write everything else is dropped.
//
// The piece functions are inline: a face costs five lines and some twenty pieces, and a call
// per piece would cost more than the formatting.
class OutputFile {
public:
    // Longest line the buffer holds in one piece; our longest line is under 70 bytes.
    static constexpr std::size_t kLineCapacity = 128;

    // Creates or truncates `path` for writing, mode 0664 before the umask.
    explicit OutputFile(const char* path) noexcept;
    ~OutputFile();

    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool is_open() const noexcept { return fd_ >= 0; }
    // Open, and no write has failed yet.
    bool good() const noexcept { return good_; }

    void put(std::string_view text) noexcept {
        if (length_ + text.size() > kTextCapacity) {
            put_overflowing(text);
            return;
        }
        std::memcpy(line_ + length_, text.data(), text.size());
        length_ += text.size();
    }

    // For writers that format straight into the line: returns where the next `size` bytes go.
    // Hand the end of what was written to advance_to(); bytes past it are not part of the line.
    char* reserve(std::size_t size) noexcept {
        make_room(size);
        return line_ + length_;
    }
    void advance_to(const char* end) noexcept { length_ = static_cast<std::size_t>(end - line_); }

    // Ends the line with a newline and writes it out; returns good().
    bool end_line() noexcept {
        line_[length_++] = '\n';
        write_out(line_, length_);
        length_ = 0;
        return good();
    }

    // Writes out any unfinished line and closes the file; true only if every write and the close
    // itself succeeded. The destructor closes too, but cannot report.
    bool close() noexcept;

private:
    // Keeps room for the newline end_line() adds.
    static constexpr std::size_t kTextCapacity = kLineCapacity - 1;

    // Only a line longer than the buffer is written in more than one request; nothing is lost.
    void make_room(std::size_t size) noexcept {
        if (length_ + size > kTextCapacity && length_ > 0) {
            write_out(line_, length_);
            length_ = 0;
        }
    }
    void put_overflowing(std::string_view text) noexcept;

    void write_out(const char* data, std::size_t size) noexcept {
        if (good_ && !write_all(fd_, data, size)) {
            good_ = false;
        }
    }

    int fd_;
    bool good_; // checked on every line, so kept as one flag rather than derived
    std::size_t length_ = 0;
    char line_[kLineCapacity];
};

} // namespace quadspray
