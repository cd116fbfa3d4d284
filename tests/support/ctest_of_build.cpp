/*
 * Runs ctest on a directory holding a single CTestTestfile.cmake that points to the real build
 * tree, and picks test names out of ctest's listing.
 */
#include "tests/support/ctest_of_build.hpp"

#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace quadspray::test {

RunResult run_ctest(const std::vector<std::string>& args) {
    const TempDir dir;
    // A bracket argument holds any path but one with "]==]" in it.
    write_file(dir / "CTestTestfile.cmake", "subdirs([==[" TESTS_BINARY_DIR "]==])\n");
    std::vector<std::string> all = {"--test-dir", dir.path()};
    all.insert(all.end(), args.begin(), args.end());
    return run_program(CTEST_COMMAND, all, dir.path());
}

std::vector<std::string> tests_labelled(const std::string& label) {
    // With -N ctest lists the tests without running them.
    const RunResult listed = run_ctest({"-N", "-L", label});
    EXPECT_EQ(listed.exit_status, 0) << listed.err;
    // "  Test  #12: NAME"
    std::vector<std::string> names;
    for (const std::string& line : lines_of(listed.out)) {
        const std::string::size_type number = line.find("Test ");
        const std::string::size_type colon = line.find(": ");
        // In the line shown above, "Test " is at 2 with only spaces before it and ": " is at 11,
        // so the name starts at 13. A heading such as "Test project /build" has no # and is passed
        // over.
        if (number != std::string::npos && line.find('#', number) != std::string::npos &&
            colon != std::string::npos && line.compare(0, number, std::string(number, ' ')) == 0) {
            names.push_back(line.substr(colon + 2));
        }
    }
    return names;
}

} // namespace quadspray::test
