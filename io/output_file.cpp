#include "io/output_file.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace quadspray {

namespace {

constexpr mode_t kCreateMode = 0664;

} // namespace

OutputFile::OutputFile(const char* path) noexcept
    : fd_(::open(path, O_WRONLY | O_CREAT | O_TRUNC, kCreateMode)), good_(fd_ >= 0) {}

OutputFile::~OutputFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void OutputFile::put_overflowing(std::string_view text) noexcept {
    make_room(text.size());
    if (text.size() > kTextCapacity) {
        write_out(text.data(), text.size());
        return;
    }
    std::memcpy(line_ + length_, text.data(), text.size());
    length_ += text.size();
}

bool OutputFile::close() noexcept {
    if (fd_ < 0) {
        return false;
    }
    if (length_ > 0) {
        write_out(line_, length_);
        length_ = 0;
    }
    const bool written = good_;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    good_ = false;
    return written && closed;
}

} // namespace quadspray
