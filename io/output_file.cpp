#include "io/output_file.hpp"

#include "io/write_all.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace quadspray {

namespace {

constexpr mode_t kCreateMode = 0664;

} // namespace

OutputFile::OutputFile(const char* path) noexcept
    : fd_(::open(path, O_WRONLY | O_CREAT | O_TRUNC, kCreateMode)) {}

OutputFile::~OutputFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool OutputFile::finish_line(ssize_t written, std::size_t size) noexcept {
    if (written < 0) {
        return errno == EINTR && write_all(fd_, line_, size);
    }
    // A write that took nothing would take nothing again: write_all's own reason.
    return written > 0 && write_all(fd_, line_ + written, size - static_cast<std::size_t>(written));
}

bool OutputFile::close() noexcept {
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    return closed;
}

} // namespace quadspray
