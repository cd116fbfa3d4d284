#pragma once

#include <cstddef>
#include <sys/types.h>
#include <unistd.h>

namespace quadspray {

// Carries on after a first write that did not take everything: `result` is what it returned.
bool write_rest(int fd, const char* data, std::size_t size, ssize_t result) noexcept;

// Hands `size` bytes to the descriptor, retrying short writes and EINTR until all of it is
// written. Returns false at the first real failure; what was written before it stays written.
// The first attempt is inline: it is the only one a line almost ever needs.
inline bool write_all(int fd, const char* data, std::size_t size) noexcept {
    const ssize_t result = ::write(fd, data, size);
    if (result >= 0 && static_cast<std::size_t>(result) == size) {
        return true;
    }
    return write_rest(fd, data, size, result);
}

} // namespace quadspray
