#include "io/write_all.hpp"

#include <cerrno>
#include <sys/types.h>
#include <unistd.h>

namespace quadspray {

bool write_all(int fd, const char* data, std::size_t size) noexcept {
    while (size > 0) {
        const ssize_t result = ::write(fd, data, size);
        if (result < 0) {
            if (errno != EINTR) {
                return false;
            }
        } else if (result == 0) {
            // A regular file never takes nothing of a non-empty write; retrying would spin.
            return false;
        } else {
            data += result;
            size -= static_cast<std::size_t>(result);
        }
    }
    return true;
}

} // namespace quadspray
