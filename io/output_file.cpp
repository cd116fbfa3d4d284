/*
 * The descriptor's life: -1 means none is held, whether the open failed or close() has run.
 */
#include "io/output_file.hpp"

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

bool OutputFile::close() noexcept {
    const bool closed = ::close(fd_) == 0;
    // Reset even after a failed close, so the destructor does not close again.
    fd_ = -1;
    return closed;
}

} // namespace quadspray
