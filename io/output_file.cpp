#include "io/output_file.hpp"

#include "io/write_all.hpp"

#include <charconv>
#include <fcntl.h>
#include <unistd.h>

namespace quadspray {

namespace {

constexpr mode_t kCreateMode = 0664;

// Enough for any 64-bit value with its sign.
constexpr std::size_t kMaxIntegerText = 20;

} // namespace

OutputFile::OutputFile(const char* path) noexcept
    : fd_(::open(path, O_WRONLY | O_CREAT | O_TRUNC, kCreateMode)) {}

OutputFile::~OutputFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void OutputFile::write_out(const char* data, std::size_t size) noexcept {
    if (!good()) {
        return;
    }
    if (!write_all(fd_, data, size)) {
        failed_ = true;
    }
}

// Only a line longer than the buffer is written in more than one request; nothing is lost.
void OutputFile::make_room(std::size_t size) noexcept {
    if (length_ + size > kTextCapacity) {
        write_out(line_, length_);
        length_ = 0;
    }
}

void OutputFile::put(std::string_view text) noexcept {
    make_room(text.size());
    if (text.size() > kTextCapacity) {
        write_out(text.data(), text.size());
        return;
    }
    text.copy(line_ + length_, text.size());
    length_ += text.size();
}

void OutputFile::put(char c) noexcept {
    make_room(1);
    line_[length_++] = c;
}

void OutputFile::put(std::int64_t value) noexcept {
    make_room(kMaxIntegerText);
    const auto result = std::to_chars(line_ + length_, line_ + kTextCapacity, value);
    length_ = static_cast<std::size_t>(result.ptr - line_);
}

void OutputFile::put_tabs(int count) noexcept {
    for (int i = 0; i < count; ++i) {
        put('\t');
    }
}

bool OutputFile::end_line() noexcept {
    line_[length_++] = '\n';
    write_out(line_, length_);
    length_ = 0;
    return good();
}

bool OutputFile::close() noexcept {
    if (fd_ < 0) {
        return false;
    }
    write_out(line_, length_);
    length_ = 0;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    return closed && !failed_;
}

} // namespace quadspray
