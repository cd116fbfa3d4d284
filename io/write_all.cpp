/*
 * Both functions share one loop, which judges the latest write's result before making another.
 */
#include "io/write_all.hpp"

#include <cerrno>
#include <unistd.h>

namespace quadspray {

bool write_all(int fd, const char* data, std::size_t size) noexcept {
    // An empty write succeeds here, since write_rest would take its result of 0 for a failure.
    return size == 0 || write_rest(fd, data, size, ::write(fd, data, size));
}

bool write_rest(int fd, const char* data, std::size_t size, ssize_t result) noexcept {
    for (;;) {
        if (result < 0) {
            // An interrupted write took nothing, so the same bytes go out again.
            if (errno != EINTR) {
                return false;
            }
        } else if (result == 0) {
            // A regular file never takes nothing of a non-empty write; retrying would spin.
            return false;
        } else {
            data += result;
            size -= static_cast<std::size_t>(result);
            if (size == 0) {
                return true;
            }
        }
        result = ::write(fd, data, size);
    }
}

} // namespace quadspray
