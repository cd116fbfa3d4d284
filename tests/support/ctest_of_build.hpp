#pragma once

#include "tests/support/run_binary.hpp"

#include <string>
#include <vector>

namespace quadspray::test {

// Runs ctest with `args` on this build's tests from a directory of its own, so that it neither
// runs the build's CTestCustom, which would clear the running suite's skip reasons, nor writes
// into the build's Testing/.
RunResult run_ctest(const std::vector<std::string>& args);

// The names of this build's tests that carry `label`, as ctest lists them.
std::vector<std::string> tests_labelled(const std::string& label);

} // namespace quadspray::test
