// The test support itself: the runner reaches the program as asked, or fails the test saying why.

#include "tests/support/ctest_of_build.hpp"
#include "tests/support/environment.hpp"
#include "tests/support/files.hpp"
#include "tests/support/privileges.hpp"
#include "tests/support/row_name.hpp"
#include "tests/support/run_binary.hpp"
#include "tests/support/same_text.hpp"
#include "tests/support/small_disk.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <tuple>
#include <vector>

namespace quadspray::test {
namespace {

// A row is named after its own name, and a row of a Combine of tables after its parts' names in
// order, so that each row's ctest name says which rows it combines.
TEST(RowName, NamesARowAndARowOfCombinedTables) {
    struct Part {
        const char* name;
        int value;
    };
    const RowName name;
    EXPECT_EQ(name(testing::TestParamInfo<Part>(Part{"alone", 1}, 0)), "alone");
    EXPECT_EQ(name(testing::TestParamInfo<std::tuple<Part, Part, Part>>(
                  {Part{"first", 1}, Part{"second", 2}, Part{"third", 3}}, 4)),
              "first_second_third");
}

// The loader preloads a library from any path, which LD_PRELOAD would split at a space or a
// colon: the write shim, copied to such a path, logs each of quadspray's writes.
TEST(RunProgram, PreloadsALibraryFromAPathWithSpacesAndColons) {
    const TempDir dir;
    const std::string odd = dir / "a lib: its dir";
    ASSERT_EQ(::mkdir(odd.c_str(), 0755), 0);
    const std::string shim = odd + "/write shim:1.so";
    write_file(shim, read_file(WRITE_SHIM));
    const TempDir run_dir;
    RunOptions options;
    options.preload = shim;
    options.environment = {"WRITE_SHIM_LOG=" + (dir / "writes.log")};
    const RunResult result = run_program(QUADSPRAY_BINARY, {"3"}, run_dir.path(), options);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(lines_of(file_exists(dir / "writes.log") ? read_file(dir / "writes.log") : "").size(),
              21u + 5 * 3);
}

// A test's temporary directory is named after it, as quadspray-test-SUITE.TEST-XXXXXX in TMPDIR,
// so that what a test leaves behind names the test; a row's "/" becomes "_".
void expect_named(const std::string& test) {
    const TempDir dir;
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string base = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    const std::string prefix = base + "/quadspray-test-" + test + "-";
    EXPECT_EQ(dir.path().rfind(prefix, 0), 0u) << dir.path() << " does not start with " << prefix;
    EXPECT_EQ(dir.path().size(), prefix.size() + 6) << dir.path();
}

TEST(TempDir, IsNamedAfterItsTest) {
    expect_named("TempDir.IsNamedAfterItsTest");
}

struct NamedRow {
    const char* name;
};

class NamedAfter : public testing::TestWithParam<NamedRow> {};

TEST_P(NamedAfter, ItsRow) {
    expect_named("TempDir_NamedAfter.ItsRow_" + std::string(GetParam().name));
}

INSTANTIATE_TEST_SUITE_P(TempDir, NamedAfter, testing::Values(NamedRow{"a_row"}), RowName());

// An empty TMPDIR is no directory: the test's directory goes into /tmp, as for an unset one,
// not into the file system's root.
TEST(TempDir, TakesAnEmptyTmpdirForUnset) {
    const char* was = std::getenv("TMPDIR");
    const std::string saved = was != nullptr ? was : "";
    ASSERT_EQ(::setenv("TMPDIR", "", 1), 0);
    std::string path;
    {
        const TempDir dir;
        path = dir.path();
    }
    if (was != nullptr) {
        ::setenv("TMPDIR", saved.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
    EXPECT_EQ(path.rfind("/tmp/quadspray-test-TempDir.TakesAnEmptyTmpdirForUnset-", 0), 0u) << path;
}

// What a test leaves in its directory goes with it, directories it left without their write or
// search bits included, which only a normal user is kept out of.
TEST(TempDir, RemovesWhatATestLeftLockedUp) {
    if (const std::string why_not = why_not_a_normal_user("a directory that keeps its owner out");
        !why_not.empty()) {
        GTEST_SKIP() << why_not;
    }
    std::string path;
    {
        const TempDir dir;
        path = dir.path();
        ASSERT_EQ(::mkdir((dir / "shut").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((dir / "shut/deeper").c_str(), 0755), 0);
        write_file(dir / "shut/deeper/file", "left\n");
        ASSERT_EQ(::chmod((dir / "shut/deeper").c_str(), 0), 0);
        ASSERT_EQ(::chmod((dir / "shut").c_str(), 0), 0);
        ASSERT_EQ(::chmod(dir.path().c_str(), 0500), 0);
    }
    EXPECT_FALSE(file_exists(path)) << path << " is still there";
}

// The lines of /proc/PID/mountinfo whose mount point is `path`.
std::size_t mounts_at(const std::string& pid, const std::string& path) {
    std::size_t found = 0;
    for (const std::string& line : lines_of(read_file("/proc/" + pid + "/mountinfo"))) {
        // "ID PARENT MAJ:MIN ROOT POINT ...", a point's spaces, tabs, newlines and backslashes
        // written as octal escapes (\040).
        std::istringstream fields(line);
        std::string point;
        for (int i = 0; i < 5; ++i) {
            fields >> point;
        }
        std::string decoded;
        for (std::size_t at = 0; at < point.size(); ++at) {
            if (point[at] == '\\' && at + 3 < point.size()) {
                decoded += static_cast<char>(std::stoi(point.substr(at + 1, 3), nullptr, 8));
                at += 3;
            } else {
                decoded += point[at];
            }
        }
        found += decoded == path ? 1 : 0;
    }
    return found;
}

// A small disk is this test's alone: mounted where it says, unseen by the process that started
// the test, in whose mount namespace a mount under a shared mount such as /tmp would show, and
// gone when it goes.
TEST(SmallDisk, IsSeenByTheTestAloneAndGoesWithIt) {
    const TempDir dir;
    const std::string path = dir / "small";
    const std::string parent = std::to_string(::getppid());
    ASSERT_EQ(mounts_at(parent, dir.path()), 0u);
    {
        const SmallDisk disk(path, 64 * 1024);
        if (!disk.mounted()) {
            GTEST_SKIP() << disk.why_not();
        }
        EXPECT_EQ(mounts_at("self", path), 1u);
        EXPECT_EQ(mounts_at(parent, path), 0u) << "the small disk shows outside the test";
        struct statvfs disk_size {};
        ASSERT_EQ(::statvfs(path.c_str(), &disk_size), 0);
        EXPECT_EQ(disk_size.f_blocks * disk_size.f_frsize, 64u * 1024);
    }
    EXPECT_EQ(mounts_at("self", path), 0u) << "the small disk is still mounted";
}

// A program that writes far more than it should is stopped at the runner's file-size limit, and
// that fails the test, rather than filling the disk (bounded here, should the limit fail).
TEST(RunProgram, StopsARunawayWriterAtTheFileSizeLimit) {
    const TempDir dir;
    RunOptions options;
    options.file_size_limit = 1 << 20;
    RunResult result;
    EXPECT_NONFATAL_FAILURE(result = run_program("/bin/sh",
                                                 {"-c", "exec head -c 4194304 /dev/zero > big"},
                                                 dir.path(), options),
                            "was killed by signal 25 (File size limit exceeded)");
    EXPECT_EQ(result.exit_status, -1);
    struct stat written {};
    ASSERT_EQ(::stat((dir / "big").c_str(), &written), 0);
    EXPECT_EQ(written.st_size, 1 << 20);
}

// The standard streams a test asks to have closed are closed when the program starts, and the
// others open.
struct Closed {
    const char* name;
    std::vector<int> closed;
    std::string found; // the ones the program found closed, as it lists them
};

class ClosedStreams : public testing::TestWithParam<Closed> {};

TEST_P(ClosedStreams, AreClosedInTheProgram) {
    const TempDir dir;
    RunOptions options;
    options.closed = GetParam().closed;
    // The report goes by a descriptor of its own, which the shell moves away from 0, 1 and 2.
    const RunResult result = run_program(
        "/bin/sh",
        {"-c", "exec 9>closed; for fd in 0 1 2; do [ -e /proc/self/fd/$fd ] || echo $fd >&9; done"},
        dir.path(), options);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(read_file(dir / "closed"), GetParam().found);
}

INSTANTIATE_TEST_SUITE_P(RunProgram, ClosedStreams,
                         testing::Values(Closed{"none", {}, ""}, Closed{"stdin", {0}, "0\n"},
                                         Closed{"stdout", {1}, "1\n"}, Closed{"stderr", {2}, "2\n"},
                                         Closed{"all_three", {0, 1, 2}, "0\n1\n2\n"}),
                         RowName());

// One row of a table runs alone by the name ctest gives it, as `ctest -R NAME` in the guide.
TEST(CTest, RunsOneRowByItsName) {
    const std::string row = "SameText/SameText.TellsTheFirstDifferingLine/a_line_more";
    const RunResult run = run_ctest({"-R", "^" + row + "$"});
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find(": " + row + " ..."), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("100% tests passed, 0 tests failed out of 1\n"), std::string::npos)
        << run.out;
}

// What a program exits with is its own, even the status the runner's child ends with.
TEST(RunProgram, TheProgramsOwnStatus127IsItsStatus) {
    const TempDir dir;
    const RunResult result = run_program("/bin/sh", {"-c", "exit 127"}, dir.path());
    EXPECT_EQ(result.exit_status, 127);
}

// A run that never reaches the program is the test's fault, not a reason to skip: the test fails
// and says which step failed.
struct Unreachable {
    const char* name;
    const char* program;
    bool directory_exists;
    const char* failure;
};

class RunnerFault : public testing::TestWithParam<Unreachable> {};

TEST_P(RunnerFault, FailsTheTestSayingWhy) {
    const Unreachable& c = GetParam();
    const TempDir dir;
    const std::string directory = c.directory_exists ? dir.path() : dir / "missing";
    RunResult result;
    EXPECT_NONFATAL_FAILURE(result = run_program(c.program, {}, directory), c.failure);
    EXPECT_EQ(result.exit_status, -1);
}

INSTANTIATE_TEST_SUITE_P(
    RunProgram, RunnerFault,
    testing::Values(
        Unreachable{"missing_program", "/nonexistent/program", true,
                    "did not reach /nonexistent/program: cannot execute it: No such file"},
        Unreachable{"missing_directory", "/bin/true", false,
                    "cannot enter the run directory: No such file"}),
    RowName());

// What a child says is kept up to kMaxCaptured bytes of each stream, and the rest read and
// dropped, so that a program that writes without end neither fills the test's memory nor
// blocks on a full pipe.
TEST(RunProgram, KeepsAtMostTheCapOfEachStream) {
    const TempDir dir;
    const std::string twice_the_cap = std::to_string(2 * kMaxCaptured);
    const RunResult result =
        run_program("/bin/sh",
                    {"-c", "head -c " + twice_the_cap + " /dev/zero; head -c " + twice_the_cap +
                               " /dev/zero >&2"},
                    dir.path());
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.out.size(), kMaxCaptured);
    EXPECT_EQ(result.err.size(), kMaxCaptured);
}

// A program that blocks is ended by the limit on the clock, and that fails the test.
TEST(RunProgram, EndsAProgramPastItsTimeOnTheClock) {
    const TempDir dir;
    RunOptions options;
    options.wall_seconds = 1;
    RunResult result;
    EXPECT_NONFATAL_FAILURE(
        result = run_program("/bin/sh", {"-c", "exec sleep 60"}, dir.path(), options),
        "was killed by signal 14 (Alarm clock)");
    EXPECT_EQ(result.exit_status, -1);
}

// A variable the test names replaces ours of that name only, not one whose name merely begins
// the same way.
TEST(RunProgram, EnvironmentEntriesReplaceOnlyTheirOwnName) {
    ASSERT_EQ(::setenv("QUADSPRAY_TEST_NAME", "ours", 1), 0);
    ASSERT_EQ(::setenv("QUADSPRAY_TEST_NAMED", "ours too", 1), 0);
    const std::vector<std::string> merged =
        environment_with({"QUADSPRAY_TEST_NAMEDX=given", "QUADSPRAY_TEST_NAME=given"});
    const auto count = [&](const std::string& entry) {
        return std::count(merged.begin(), merged.end(), entry);
    };
    EXPECT_EQ(count("QUADSPRAY_TEST_NAME=given"), 1);
    EXPECT_EQ(count("QUADSPRAY_TEST_NAME=ours"), 0);
    EXPECT_EQ(count("QUADSPRAY_TEST_NAMED=ours too"), 1);
    EXPECT_EQ(count("QUADSPRAY_TEST_NAMEDX=given"), 1);
    ::unsetenv("QUADSPRAY_TEST_NAME");
    ::unsetenv("QUADSPRAY_TEST_NAMED");
}

// same_text: the bytes decide, and a difference is shown at the first line where it begins.
struct TextPair {
    const char* name;
    std::string actual;
    std::string expected;
    std::vector<std::string> report; // all in the failure's message; none when the texts agree
};

class SameText : public testing::TestWithParam<TextPair> {};

TEST_P(SameText, TellsTheFirstDifferingLine) {
    const TextPair& c = GetParam();
    const testing::AssertionResult result = same_text(c.actual, c.expected);
    EXPECT_EQ(static_cast<bool>(result), c.report.empty()) << result.message();
    for (const std::string& part : c.report) {
        EXPECT_NE(std::string(result.message()).find(part), std::string::npos)
            << "no " << part << " in:\n"
            << result.message();
    }
}

INSTANTIATE_TEST_SUITE_P(
    SameText, SameText,
    testing::Values(
        TextPair{"equal", "a\nb\n", "a\nb\n", {}},
        TextPair{"one_byte_of_the_same_size",
                 "( 1 2 3 )\n( 4 5 6 )\n( 7 8 9 )\n",
                 "( 1 2 3 )\n( 4 6 5 )\n( 7 8 9 )\n",
                 {"differ from line 2 on", "actual:   \"( 4 5 6 )\"", "expected: \"( 4 6 5 )\"",
                  "sizes: 30 bytes actual, 30 bytes expected"}},
        TextPair{"first_byte", "x\n", "y\n", {"differ from line 1 on"}},
        TextPair{"a_line_more",
                 "a\n",
                 "a\nb\n",
                 {"differ from line 2 on", "actual:   (end of text)", "expected: \"b\""}},
        // Longer by bytes that the expected text's terminating NUL would match: a comparison
        // that reads on past the expected text would find no difference.
        TextPair{"nuls_more",
                 std::string("a line longer than a short string\n") + std::string(2, '\0'),
                 "a line longer than a short string\n",
                 {"differ from line 2 on", "sizes: 36 bytes actual, 34 bytes expected"}},
        TextPair{"a_line_less",
                 "a\nb\n",
                 "a\n",
                 {"differ from line 2 on", "actual:   \"b\"", "expected: (end of text)",
                  "sizes: 4 bytes actual, 2 bytes expected"}},
        TextPair{"a_long_line_cut_short",
                 std::string(300, 'x'),
                 std::string(300, 'y'),
                 {"actual:   \"" + std::string(200, 'x') + "\"...",
                  "expected: \"" + std::string(200, 'y') + "\"..."}}),
    RowName());

} // namespace
} // namespace quadspray::test
