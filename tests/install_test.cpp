// Installing quadspray from a build: the install tree, the list of what an install put in place
// even when it fails, and the README's line that removes it.

#include "tests/support/build_program.hpp"
#include "tests/support/run_binary.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quadspray::test {
namespace {

bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0;
}

// `cmake --install` of a build tree (this one unless named) under `prefix`, run from `directory`.
RunResult install_into(const std::string& prefix, const std::string& directory,
                       const RunOptions& options = RunOptions(),
                       const std::vector<std::string>& more = {},
                       const std::string& tree = PROJECT_BINARY_DIR) {
    std::vector<std::string> args = {"--install", tree, "--prefix", prefix};
    args.insert(args.end(), more.begin(), more.end());
    return run_program(CMAKE_COMMAND, args, directory, options);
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

// An install that fails part-way, or is refused, lists what it put in place and nothing else:
// were the list an earlier install's, the README's line would remove that install instead and
// leave this one. A prefix the list cannot hold (CMake splits it at ";", and it is one path a
// line) is refused before anything goes there.
TEST(Install, AFailedInstallListsWhatItPutInPlaceAndNothingElse) {
    TempDir top;
    // As the README has it, so that its line runs as it stands.
    ASSERT_EQ(::mkdir((top / "build").c_str(), 0755), 0);
    const std::string tree = top / "build/release";
    ASSERT_TRUE(build_program(PROJECT_SOURCE_DIR, tree));
    const std::string earlier = top / "earlier";

    const struct {
        const char* prefix;     // under top
        const char* in_the_way; // a file put at this path under the prefix first
        const char* component;  // "" for the whole install
        const char* listed;     // what the list holds after, under the prefix
    } cases[] = {
        {"no man dir", "share", "", "/bin/quadspray"},
        {"no bin dir", "bin", "", nullptr},
        {"a;b", nullptr, "", nullptr},
        {"a\nb", nullptr, "", nullptr},
        {"no man dir", "share", "manual", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.prefix)) + " component '" + c.component +
                     "'");
        std::vector<std::string> component;
        std::string manifest = tree + "/install_manifest.txt";
        if (*c.component != '\0') {
            component = {"--component", c.component};
            manifest = tree + "/install_manifest_" + c.component + ".txt";
        }
        const RunResult before = install_into(earlier, top.path(), RunOptions(), component, tree);
        ASSERT_EQ(before.exit_status, 0) << before.err;
        ASSERT_NE(read_file(manifest).find(earlier + "/share/man/man1/quadspray.1"),
                  std::string::npos);

        const std::string prefix = top / c.prefix;
        if (c.in_the_way != nullptr) {
            ASSERT_EQ(::mkdir(prefix.c_str(), 0755), 0);
            write_file(prefix + "/" + c.in_the_way, "in the way\n");
        }
        const RunResult install = install_into(prefix, top.path(), RunOptions(), component, tree);
        EXPECT_NE(install.exit_status, 0);
        if (c.in_the_way == nullptr) {
            EXPECT_NE(install.err.find("cannot install into"), std::string::npos) << install.err;
            EXPECT_FALSE(file_exists(prefix));
        }
        EXPECT_EQ(read_file(manifest), c.listed != nullptr ? prefix + c.listed : "");

        if (*c.component == '\0') {
            const RunResult remove = run_program("/bin/sh", {"-c", kUninstall}, top.path());
            EXPECT_EQ(remove.exit_status, 0) << remove.err;
            EXPECT_FALSE(file_exists(prefix + "/bin/quadspray"));
        }
        EXPECT_TRUE(is_executable_file(earlier + "/bin/quadspray"));
        EXPECT_TRUE(file_exists(earlier + "/share/man/man1/quadspray.1"));
        if (c.in_the_way != nullptr) {
            EXPECT_EQ(read_file(prefix + "/" + c.in_the_way), "in the way\n");
            ASSERT_EQ(::unlink((prefix + "/" + c.in_the_way).c_str()), 0);
            ::rmdir((prefix + "/bin").c_str());
            ASSERT_EQ(::rmdir(prefix.c_str()), 0);
        }
    }
}

} // namespace
} // namespace quadspray::test
