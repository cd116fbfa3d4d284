/*
 * Runs CMake twice through run_program, first to configure and then to build, and goes on to the
 * build only when the configure step exits with 0.
 */
#include "tests/support/build_program.hpp"

#include <gtest/gtest.h>

namespace quadspray::test {

bool build_program(const std::string& source, const std::string& tree,
                   const std::vector<std::string>& settings, const RunOptions& options) {
    std::vector<std::string> configure_args = {
        "-S", source, "-B", tree, "-DCMAKE_BUILD_TYPE=Release", "-DQUADSPRAY_BUILD_TESTS=OFF"};
    // They follow the defaults because CMake lets the last -D of a name win, so a caller can
    // override Release.
    configure_args.insert(configure_args.end(), settings.begin(), settings.end());
    const RunResult configure = run_program(CMAKE_COMMAND, configure_args, "/", options);
    EXPECT_EQ(configure.exit_status, 0) << configure.out << configure.err;
    if (configure.exit_status != 0) {
        return false;
    }
    const RunResult build = run_program(CMAKE_COMMAND, {"--build", tree, "-j", "4"}, "/", options);
    EXPECT_EQ(build.exit_status, 0) << build.out << build.err;
    return build.exit_status == 0;
}

} // namespace quadspray::test
