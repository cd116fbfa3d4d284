#pragma once

#include <cstddef>

namespace quadspray {

// Hands `size` bytes to the descriptor, carrying on after short writes and EINTR until all of
// it is written. Returns false at the first real failure; what was written before it stays
// written.
bool write_all(int fd, const char* data, std::size_t size) noexcept;

} // namespace quadspray
