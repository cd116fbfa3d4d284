#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quadspray {

// The one file a run writes. Pieces of a line collect in a fixed buffer and end_line() hands the
// whole line, newline included, to the OS in one write request, so a reader of the growing file
// only ever sees complete lines. After the first failed write everything else is dropped.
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
    bool good() const noexcept { return fd_ >= 0 && !failed_; }

    void put(std::string_view text) noexcept;
    void put(char c) noexcept;
    void put(std::int64_t value) noexcept;
    void put_tabs(int count) noexcept;

    // Ends the line with a newline and writes it out; returns good().
    bool end_line() noexcept;

    // Writes out any unfinished line and closes the file; true only if every write and the close
    // itself succeeded. The destructor closes too, but cannot report.
    bool close() noexcept;

private:
    // Keeps room for the newline end_line() adds.
    static constexpr std::size_t kTextCapacity = kLineCapacity - 1;

    void make_room(std::size_t size) noexcept;
    void write_out(const char* data, std::size_t size) noexcept;

    int fd_;
    bool failed_ = false;
    std::size_t length_ = 0;
    char line_[kLineCapacity];
};

} // namespace quadspray
