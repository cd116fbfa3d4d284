#pragma once

#include "tests/support/run_binary.hpp"

#include <string>
#include <vector>

namespace quadspray::test {

// Configures and builds the program alone, Release and without the tests, from the sources in
// `source` into the build tree `tree`, with `settings` (-D...) added to the configure line;
// false, with the failed step's output as a test failure, when either fails.
bool build_program(const std::string& source, const std::string& tree,
                   const std::vector<std::string>& settings = {},
                   const RunOptions& options = RunOptions());

} // namespace quadspray::test
