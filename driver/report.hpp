#pragma once

#include <string_view>

namespace quadspray {

// Writes one line to standard error in a single write, so it is out before the run goes on.
void report(std::string_view message) noexcept;

} // namespace quadspray
