#include "io/write_all.hpp"

#include <cerrno>
#include <unistd.h>

namespace quadspray {

bool write_all(int fd, const char* data, std::size_t size) noexcept {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // A regular file never accepts zero bytes of a non-empty write; looping on it would spin.
        if (written == 0) {
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace quadspray
