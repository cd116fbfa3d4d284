// Installing quadspray from a build: the install tree, and the README's line that removes it.

#include "tests/support/run_binary.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quadspray::test {
namespace {

bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0;
}

// `cmake --install` of this build tree under `prefix`, run from `directory`.
RunResult install_into(const std::string& prefix, const std::string& directory,
                       const RunOptions& options = RunOptions()) {
    return run_program(CMAKE_COMMAND, {"--install", PROJECT_BINARY_DIR, "--prefix", prefix},
                       directory, options);
}

// The README's line that removes an install again, run as it stands from the top of a checkout.
const std::string kUninstall =
    "xargs -d '\\n' -r sh -c 'for f; do rm -f -- \"${DESTDIR-}$f\"; done' sh "
    "< build/release/install_manifest.txt";

// Into a prefix with a space, as "into any prefix" allows; the README's line then removes
// exactly the listed files, and nothing that merely shares a word of their paths.
TEST(Install, PutsTheCommandAndItsManualPageUnderThePrefixAndRemovesThem) {
    TempDir top;
    const std::string prefix = top / "my prefix";
    const RunResult install = install_into(prefix, top.path());
    ASSERT_EQ(install.exit_status, 0) << install.out << install.err;
    EXPECT_TRUE(is_executable_file(prefix + "/bin/quadspray"));
    EXPECT_EQ(read_file(prefix + "/share/man/man1/quadspray.1"),
              read_file(std::string(PROJECT_SOURCE_DIR) + "/man/quadspray.1"));

    TempDir run_dir;
    const RunResult run = run_program(prefix + "/bin/quadspray", {"0"}, run_dir.path());
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(read_file(run_dir / "mess.an8").size(), 282u);

    const std::string readme = read_file(std::string(PROJECT_SOURCE_DIR) + "/README.md");
    ASSERT_NE(readme.find("\n" + kUninstall + "\n"), std::string::npos)
        << "the README no longer has the line " << kUninstall;
    // A checkout whose build/release is this build tree, and files named like words of the paths.
    ASSERT_EQ(::mkdir((top / "build").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(PROJECT_BINARY_DIR, (top / "build/release").c_str()), 0);
    ASSERT_EQ(::mkdir((top / "prefix").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((top / "prefix/bin").c_str(), 0755), 0);
    write_file(top / "my", "unrelated\n");
    write_file(top / "prefix/bin/quadspray", "unrelated\n");

    // A staged install lists its paths without DESTDIR; the line, given the same DESTDIR,
    // removes the staged files and leaves the ones under the prefix alone.
    RunOptions staged;
    staged.environment = {"DESTDIR=" + top / "stage"};
    const RunResult stage = install_into(prefix, top.path(), staged);
    ASSERT_EQ(stage.exit_status, 0) << stage.out << stage.err;
    ASSERT_TRUE(is_executable_file(top / "stage" + prefix + "/bin/quadspray"));
    RunResult remove = run_program("/bin/sh", {"-c", kUninstall}, top.path(), staged);
    EXPECT_EQ(remove.exit_status, 0) << remove.err;
    EXPECT_FALSE(file_exists(top / "stage" + prefix + "/bin/quadspray"));
    EXPECT_TRUE(is_executable_file(prefix + "/bin/quadspray"));

    // And the plain install again, removed by the plain line.
    const RunResult again = install_into(prefix, top.path());
    ASSERT_EQ(again.exit_status, 0) << again.out << again.err;
    remove = run_program("/bin/sh", {"-c", kUninstall}, top.path());
    EXPECT_EQ(remove.exit_status, 0) << remove.err;
    EXPECT_FALSE(file_exists(prefix + "/bin/quadspray"));
    EXPECT_FALSE(file_exists(prefix + "/share/man/man1/quadspray.1"));
    EXPECT_EQ(read_file(top / "my"), "unrelated\n");
    EXPECT_EQ(read_file(top / "prefix/bin/quadspray"), "unrelated\n");
}

// install_manifest.txt cannot list such paths, so nothing could remove what went there.
TEST(Install, RefusesAPrefixTheManifestCannotList) {
    for (const char* name : {"a;b", "a\nb"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(name)));
        TempDir top;
        const std::string prefix = top / name;
        const RunResult install = install_into(prefix, top.path());
        EXPECT_NE(install.exit_status, 0);
        EXPECT_NE(install.err.find("cannot install into"), std::string::npos) << install.err;
        EXPECT_FALSE(file_exists(prefix));
    }
}

} // namespace
} // namespace quadspray::test
