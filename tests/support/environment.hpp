#pragma once

#include <string>
#include <vector>

namespace quadspray::test {

// Our environment with `entries` (NAME=value) added, each in place of our own variable of that
// name rather than beside it.
std::vector<std::string> environment_with(const std::vector<std::string>& entries);

} // namespace quadspray::test
