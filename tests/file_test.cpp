// What happens on disk: the mode of a new file, truncation of an old one, the file that cannot be
// created, the descriptors a run may start without, and a disk that fills part-way.

#include "tests/support/files.hpp"
#include "tests/support/messages.hpp"
#include "tests/support/privileges.hpp"
#include "tests/support/reference_scene.hpp"
#include "tests/support/row_name.hpp"
#include "tests/support/run_binary.hpp"
#include "tests/support/same_text.hpp"
#include "tests/support/small_disk.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quadspray::test {
namespace {

struct UmaskCase {
    const char* name;
    mode_t umask;
    mode_t mode;
};

class NewFile : public testing::TestWithParam<UmaskCase> {};

TEST_P(NewFile, GetsMode0664LessTheUmask) {
    TempDir dir;
    RunOptions options;
    options.umask = GetParam().umask;
    const RunResult result = run_quadspray({"2"}, dir.path(), options);
    ASSERT_EQ(result.exit_status, kSuccess);
    EXPECT_EQ(permissions_of(dir / "mess.an8"), GetParam().mode);
    EXPECT_TRUE(S_ISREG(mode_of(dir / "mess.an8")));
}

INSTANTIATE_TEST_SUITE_P(OutputFile, NewFile,
                         testing::Values(UmaskCase{"umask_000", 000, 0664},
                                         UmaskCase{"umask_022", 022, 0644},
                                         UmaskCase{"umask_002", 002, 0664},
                                         UmaskCase{"umask_077", 077, 0600}),
                         RowName());

TEST(OutputFile, LongerOldFileIsTruncated) {
    TempDir dir;
    const std::string scene = reference_scene(2);
    write_file(dir / "mess.an8", std::string(scene.size() + 100, 'x'));
    const RunResult result = run_quadspray({"2"}, dir.path());
    EXPECT_EQ(result.exit_status, kSuccess);
    EXPECT_TRUE(same_text(read_file(dir / "mess.an8"), scene));
}

// The program starts with the descriptors it is given: with one of the standard three closed,
// the file takes its number, and must still be written whole.
struct ClosedCase {
    const char* name;
    std::vector<int> closed;
};

class ClosedStandardDescriptors : public testing::TestWithParam<ClosedCase> {};

TEST_P(ClosedStandardDescriptors, DoNotMatter) {
    TempDir dir;
    RunOptions options;
    options.closed = GetParam().closed;
    const RunResult result = run_quadspray({"5"}, dir.path(), options);
    EXPECT_EQ(result.exit_status, kSuccess);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(same_text(read_file(dir / "mess.an8"), reference_scene(5)));
}

INSTANTIATE_TEST_SUITE_P(
    OutputFile, ClosedStandardDescriptors,
    testing::Values(ClosedCase{"stdin", {STDIN_FILENO}}, ClosedCase{"stdout", {STDOUT_FILENO}},
                    ClosedCase{"stderr", {STDERR_FILENO}},
                    ClosedCase{"all_three", {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}}),
    RowName());

// The file is opened for writing only, where it can be: what is in the way of that is refused
// and left as it was, and a file that may be written but not read is replaced.
const std::string kOldContent = "older content\n";

struct InTheWay {
    const char* name;
    std::function<void(const std::string& path)> make;
    mode_t directory_mode;
    int status;
    std::string err;
    std::function<void(const std::string& path)> check;
};

void old_file(const std::string& path, mode_t mode) {
    write_file(path, kOldContent);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Permission checks mean nothing to root: these are shown by a normal user alone.
class Unprivileged : public testing::TestWithParam<InTheWay> {
protected:
    void SetUp() override {
        const std::string why_not = why_not_a_normal_user("refusing a file by its mode");
        if (!why_not.empty()) {
            GTEST_SKIP() << why_not;
        }
    }

    TempDir dir_;
};

TEST_P(Unprivileged, FileThatCannotBeOpenedForWritingIsLeftAlone) {
    const InTheWay& c = GetParam();
    const std::string path = dir_ / "mess.an8";
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);
    ASSERT_NO_FATAL_FAILURE(c.make(path));
    ASSERT_EQ(::chmod(dir_.path().c_str(), c.directory_mode), 0);
    const RunResult result = run_quadspray({"4"}, dir_.path());
    EXPECT_EQ(result.exit_status, c.status);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);
    c.check(path);
}

INSTANTIATE_TEST_SUITE_P(
    OutputFile, Unprivileged,
    testing::Values(
        InTheWay{"directory_in_the_way",
                 [](const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0777), 0); }, 0777,
                 kFileError, kCannotCreate,
                 [](const std::string& path) { EXPECT_TRUE(S_ISDIR(mode_of(path))); }},
        InTheWay{"directory_that_cannot_be_written", [](const std::string&) {}, 0555, kFileError,
                 kCannotCreate, [](const std::string& path) { EXPECT_FALSE(file_exists(path)); }},
        InTheWay{"file_that_may_only_be_read",
                 [](const std::string& path) { old_file(path, 0444); }, 0777, kFileError,
                 kCannotCreate,
                 [](const std::string& path) {
                     EXPECT_EQ(permissions_of(path), 0444u);
                     ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
                     EXPECT_EQ(read_file(path), kOldContent);
                 }},
        InTheWay{"file_that_may_only_be_written",
                 [](const std::string& path) { old_file(path, 0222); }, 0777, kSuccess, "",
                 [](const std::string& path) {
                     EXPECT_EQ(permissions_of(path), 0222u);
                     ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
                     EXPECT_TRUE(same_text(read_file(path), reference_scene(4)));
                 }}),
    RowName());

// A disk that fills part-way: the run stops at the failed write and says so, and what reached
// the disk is an exact prefix of the whole file, so nothing written is corrupt. A run that went
// on retrying the full disk would end at its CPU-time limit.
TEST(OutputFile, DiskFullPartWayStopsWithAnExactPrefix) {
    TempDir dir;
    const SmallDisk disk(dir / "small", 64 * 1024);
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.why_not();
    }
    RunOptions options;
    options.cpu_seconds = 10;
    const RunResult result = run_quadspray({"10000"}, disk.path(), options);
    const std::string written = read_file(disk / "mess.an8");

    EXPECT_EQ(result.exit_status, kFileError);
    EXPECT_EQ(result.err, kCannotWrite);
    EXPECT_EQ(result.out, "");
    const std::string whole = reference_scene(10000);
    EXPECT_GT(written.size(), 0u);
    EXPECT_LE(written.size(), 64u * 1024);
    EXPECT_TRUE(same_text(written, std::string_view(whole).substr(0, written.size())));
}

} // namespace
} // namespace quadspray::test
