#pragma once

#include <string>

namespace quadspray::test {

// The full path of `name` on PATH, or "" when it is not there.
std::string find_program(const std::string& name);

} // namespace quadspray::test
