#pragma once

#include <cstddef>
#include <sys/types.h>

namespace quadspray {

// Hands `size` bytes to the descriptor, carrying on after short writes and EINTR until all of
// it is written. Returns false at the first real failure; what was written before it stays
// written.
bool write_all(int fd, const char* data, std::size_t size) noexcept;

// Carries on as write_all does from a first write(fd, data, size), made by the caller in place,
// that returned `result`.
bool write_rest(int fd, const char* data, std::size_t size, ssize_t result) noexcept;

} // namespace quadspray
