// Installing quadspray from a build: the install tree, the README's install line, which removes
// the old list first so that a failed install leaves none, and the README's line that removes an
// install by its list.

#include "tests/support/build_program.hpp"
#include "tests/support/files.hpp"
#include "tests/support/row_name.hpp"
#include "tests/support/run_binary.hpp"
#include "tests/support/small_disk.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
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
                       const std::string& tree = PROJECT_BINARY_DIR) {
    return run_program(CMAKE_COMMAND, {"--install", tree, "--prefix", prefix}, directory, options);
}

// The README's lines, run as they stand from the top of a checkout: the install, and the removal.
const std::string kInstall = "rm -f build/release/install_manifest.txt && "
                             "cmake --install build/release --prefix /usr/local";
const std::string kUninstall =
    "xargs -d '\\n' -r sh -c 'for f; do rm -f -- \"${DESTDIR-}$f\"; done' sh "
    "< build/release/install_manifest.txt";

void expect_in_the_readme(const std::string& line) {
    const std::string readme = read_file(PROJECT_SOURCE_DIR "/README.md");
    EXPECT_NE(readme.find("\n" + line + "\n"), std::string::npos)
        << "the README no longer has the line " << line;
}

// The README's install line into `prefix` instead of /usr/local, with our cmake; both are passed
// to sh as arguments, never as part of its script.
RunResult readme_install(const std::string& prefix, const std::string& directory) {
    std::string script = kInstall;
    script.replace(script.find("cmake "), 6, "\"$2\" ");
    script.replace(script.find("/usr/local"), 10, "\"$1\"");
    return run_program("/bin/sh", {"-c", script, "sh", prefix, CMAKE_COMMAND}, directory);
}

// Into a prefix with a space, as "into any prefix" allows; the README's line then removes
// exactly the listed files, and nothing that merely shares a word of their paths.
TEST(Install, PutsTheCommandAndItsManualPageUnderThePrefixAndRemovesThem) {
    expect_in_the_readme(kInstall);
    expect_in_the_readme(kUninstall);
    TempDir top;
    const std::string prefix = top / "my prefix";
    const RunResult install = install_into(prefix, top.path());
    ASSERT_EQ(install.exit_status, 0) << install.out << install.err;
    EXPECT_TRUE(is_executable_file(prefix + "/bin/quadspray"));
    EXPECT_EQ(permissions_of(prefix + "/bin/quadspray"), 0755u);
    EXPECT_EQ(read_file(prefix + "/share/man/man1/quadspray.1"),
              read_file(PROJECT_SOURCE_DIR "/man/quadspray.1"));
    EXPECT_EQ(permissions_of(prefix + "/share/man/man1/quadspray.1"), 0644u);

    TempDir run_dir;
    const RunResult run = run_program(prefix + "/bin/quadspray", {"0"}, run_dir.path());
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(read_file(run_dir / "mess.an8").size(), 282u);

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

// A way for an install to fail part-way, and the way to take it back once it has failed, as a
// user would: both on the prefix, which does not exist yet.
struct Failure {
    const char* name;
    const char* cause; // the file under the prefix that makes it fail
    std::function<void(const std::string& prefix, std::unique_ptr<SmallDisk>& disk)> make;
    std::function<void(const std::string& prefix)> undo;
};

void PrintTo(const Failure& failure, std::ostream* out) {
    *out << failure.name;
}

// A file where a directory of the install goes.
Failure in_the_way(const char* name, const char* directory) {
    return {name, directory,
            [directory](const std::string& prefix, std::unique_ptr<SmallDisk>&) {
                ASSERT_EQ(::mkdir(prefix.c_str(), 0755), 0);
                write_file(prefix + "/" + directory, "in the way\n");
            },
            [directory](const std::string& prefix) {
                EXPECT_EQ(read_file(prefix + "/" + directory), "in the way\n");
                ASSERT_EQ(::unlink((prefix + "/" + directory).c_str()), 0);
            }};
}

class FailedInstall : public testing::TestWithParam<Failure> {};

// After an install that fails part-way, the README's line finds no list and removes nothing,
// least of all an earlier install's files; the install, run again once the cause is gone, puts
// every file in place whole, a program cut short by a full disk included, and lists them all.
TEST_P(FailedInstall, LeavesNoListAndTheRemovalLineRemovesNothing) {
    expect_in_the_readme(kInstall);
    TempDir top;
    // As the README has it, so that its lines run as they stand.
    ASSERT_EQ(::mkdir((top / "build").c_str(), 0755), 0);
    const std::string tree = top / "build/release";
    ASSERT_TRUE(build_program(PROJECT_SOURCE_DIR, tree));
    const std::string manifest = tree + "/install_manifest.txt";

    const std::string earlier = top / "earlier";
    const RunResult before = readme_install(earlier, top.path());
    ASSERT_EQ(before.exit_status, 0) << before.err;
    ASSERT_EQ(lines_of(read_file(manifest)),
              (std::vector<std::string>{earlier + "/bin/quadspray",
                                        earlier + "/share/man/man1/quadspray.1"}));

    const std::string prefix = top / "the prefix";
    std::unique_ptr<SmallDisk> disk;
    GetParam().make(prefix, disk);
    if (HasFatalFailure() || IsSkipped()) {
        return;
    }
    const RunResult install = readme_install(prefix, top.path());
    EXPECT_NE(install.exit_status, 0) << install.out;
    EXPECT_FALSE(file_exists(manifest)) << read_file(manifest);

    const RunResult remove = run_program("/bin/sh", {"-c", kUninstall}, top.path());
    EXPECT_NE(remove.exit_status, 0) << "the line found a list to remove";
    EXPECT_TRUE(is_executable_file(earlier + "/bin/quadspray"));
    EXPECT_TRUE(file_exists(earlier + "/share/man/man1/quadspray.1"));

    // What the guide says to do then: remove each file the install names as it starts it, the
    // one cut short included, which a later install could take for up to date (CMake compares
    // the times to the second) and leave; they are all that is left under the prefix.
    std::set<std::string> named;
    for (const std::string& line : lines_of(install.out)) {
        const std::string mark = "-- Installing: ";
        if (line.rfind(mark, 0) == 0) {
            named.insert(line.substr(mark.size()));
        }
    }
    namespace fs = std::filesystem;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(prefix)) {
        if (!entry.is_directory() && entry.path() != prefix + "/" + GetParam().cause) {
            EXPECT_EQ(named.count(entry.path().string()), 1u)
                << entry.path() << " is left and the install did not name it: " << install.out;
        }
    }
    for (const std::string& path : named) {
        ::unlink(path.c_str());
    }
    GetParam().undo(prefix);
    const RunResult again = readme_install(prefix, top.path());
    ASSERT_EQ(again.exit_status, 0) << again.out << again.err;
    EXPECT_TRUE(read_file(prefix + "/bin/quadspray") == read_file(tree + "/quadspray"))
        << "the program is not the build's";
    EXPECT_EQ(permissions_of(prefix + "/bin/quadspray"), 0755u);
    EXPECT_EQ(lines_of(read_file(manifest)),
              (std::vector<std::string>{prefix + "/bin/quadspray",
                                        prefix + "/share/man/man1/quadspray.1"}));
    const RunResult removed = run_program("/bin/sh", {"-c", kUninstall}, top.path());
    EXPECT_EQ(removed.exit_status, 0) << removed.err;
    EXPECT_FALSE(file_exists(prefix + "/bin/quadspray"));
    EXPECT_FALSE(file_exists(prefix + "/share/man/man1/quadspray.1"));
    EXPECT_TRUE(is_executable_file(earlier + "/bin/quadspray"));
}

INSTANTIATE_TEST_SUITE_P(
    Install, FailedInstall,
    testing::Values(
        // After the program is in place: the manual page cannot go.
        in_the_way("AFileWhereTheManualPagesGo", "share"),
        // Before anything is in place.
        in_the_way("AFileWhereTheProgramGoes", "bin"),
        // The program is cut short, and left without its mode.
        Failure{"ADiskThatFillsUp", "filler",
                [](const std::string& prefix, std::unique_ptr<SmallDisk>& disk) {
                    disk = std::make_unique<SmallDisk>(prefix, 1 << 20);
                    if (!disk->mounted()) {
                        GTEST_SKIP() << disk->why_not();
                    }
                    // All but 16 KiB, less than the program.
                    write_file(*disk / "filler", std::string((1 << 20) - (16 << 10), 'x'));
                },
                [](const std::string& prefix) {
                    EXPECT_FALSE(is_executable_file(prefix + "/bin/quadspray"));
                    ASSERT_EQ(::unlink((prefix + "/filler").c_str()), 0);
                }}),
    RowName());

} // namespace
} // namespace quadspray::test
