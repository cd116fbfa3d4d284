#include "driver/report.hpp"

#include "io/write_all.hpp"

#include <unistd.h>

namespace quadspray {

void report(std::string_view message) noexcept {
    char line[128];
    const std::size_t length = message.copy(line, sizeof line - 1);
    line[length] = '\n';
    // Nowhere is left to tell of a failing standard error.
    write_all(STDERR_FILENO, line, length + 1);
}

} // namespace quadspray
