#pragma once

#include <cstddef>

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
    bool end_line(char* end) noexcept;

    // Closes the file; false if the close failed, which is where some file systems report a
    // lost write. The destructor closes too, but cannot report.
    bool close() noexcept;

private:
    int fd_;
    char line_[kLineCapacity];
};

} // namespace quadspray
