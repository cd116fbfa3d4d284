#pragma once

#include "io/write_all.hpp"

#include <cstddef>
#include <sys/types.h>
#include <unistd.h>

namespace quadspray {

// The one file a run writes. A line is formatted into the file's own buffer and end_line() hands
// it, newline included, to the OS in one write request, so a reader of the growing file only
// ever sees complete lines.
class OutputFile {
public:
    // The longest line the buffer holds, newline included. The writers check their longest
    // lines against it when they are compiled; the longest is under 70 bytes.
    static constexpr std::size_t kLineCapacity = 128;

    // Creates or truncates `path` for writing, mode 0664 before the umask.
    explicit OutputFile(const char* path) noexcept;
    ~OutputFile();

    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool is_open() const noexcept { return fd_ >= 0; }

    // Where the next line is formatted: kLineCapacity - 1 bytes, leaving room for the newline.
    char* line() noexcept { return line_; }

    // Ends the line [line(), end) with a newline and writes it out whole; false if that failed.
    // Its one write is here, so that each line writer compiles it in place, whatever compiler
    // and without optimisation across files; a short or interrupted write goes on out of line.
    bool end_line(char* end) noexcept {
        *end++ = '\n';
        const std::size_t size = static_cast<std::size_t>(end - line_);
        const ssize_t written = ::write(fd_, line_, size);
        return written == static_cast<ssize_t>(size) || write_rest(fd_, line_, size, written);
    }

    // Closes the file; false if the close failed, which is where some file systems report a
    // lost write. The destructor closes too, but cannot report.
    bool close() noexcept;

private:
    int fd_;
    char line_[kLineCapacity];
};

} // namespace quadspray
