// What happens on disk: the mode of a new file, truncation of an old one, the file that cannot be
// created, the descriptors a run may start without, and a disk that fills part-way.

#include "tests/support/files.hpp"
#include "tests/support/messages.hpp"
#include "tests/support/reference_scene.hpp"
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

TEST(OutputFile, NewFileGetsMode0664LessTheUmask) {
    const struct {
        mode_t umask;
        mode_t mode;
    } cases[] = {{000, 0664}, {022, 0644}, {002, 0664}, {077, 0600}};
    for (const auto& c : cases) {
        SCOPED_TRACE("umask " + std::to_string(c.umask));
        TempDir dir;
        RunOptions options;
        options.umask = c.umask;
        const RunResult result = run_quadspray({"2"}, dir.path(), options);
        ASSERT_EQ(result.exit_status, kSuccess);
        EXPECT_EQ(mode_of(dir / "mess.an8") & 07777, c.mode);
        EXPECT_TRUE(S_ISREG(mode_of(dir / "mess.an8")));
    }
}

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
TEST(OutputFile, ClosedStandardDescriptorsDoNotMatter) {
    const std::vector<int> cases[] = {{STDIN_FILENO},
                                      {STDOUT_FILENO},
                                      {STDERR_FILENO},
                                      {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}};
    for (const std::vector<int>& closed : cases) {
        SCOPED_TRACE("closed " + testing::PrintToString(closed));
        TempDir dir;
        RunOptions options;
        options.closed = closed;
        const RunResult result = run_quadspray({"5"}, dir.path(), options);
        EXPECT_EQ(result.exit_status, kSuccess);
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(same_text(read_file(dir / "mess.an8"), reference_scene(5)));
    }
}

// Permission checks mean nothing to root, so as root these run as nobody.
class Unprivileged : public testing::Test {
protected:
    void SetUp() override {
        options_.as_nobody = ::geteuid() == 0;
        // The run directory must be reachable by nobody for the faults below to be the only ones.
        ::chmod(dir_.path().c_str(), 0755);
        if (run_quadspray({}, dir_.path(), options_).exit_status == kCannotStart) {
            GTEST_SKIP() << "cannot run the program as an unprivileged user here";
        }
    }

    TempDir dir_;
    RunOptions options_;
};

// The file is opened for writing only, where it can be: what is in the way of that is refused
// and left as it was, and a file that may be written but not read is replaced.
TEST_F(Unprivileged, FileThatCannotBeOpenedForWritingIsLeftAlone) {
    const std::string path = dir_ / "mess.an8";
    const std::string old_content = "older content\n";
    const auto old_file = [&](mode_t mode) {
        return [=] {
            write_file(path, old_content);
            ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        };
    };
    const struct {
        const char* name;
        std::function<void()> make;
        mode_t directory_mode;
        int status;
        std::string err;
        std::function<void()> check;
    } cases[] = {
        {"a directory in the way", [&] { ASSERT_EQ(::mkdir(path.c_str(), 0777), 0); }, 0777,
         kFileError, kCannotCreate, [&] { EXPECT_TRUE(S_ISDIR(mode_of(path))); }},
        {"a directory that cannot be written", [] {}, 0555, kFileError, kCannotCreate,
         [&] { EXPECT_FALSE(file_exists(path)); }},
        {"a file that may only be read", old_file(0444), 0777, kFileError, kCannotCreate,
         [&] {
             EXPECT_EQ(mode_of(path) & 07777, 0444u);
             ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
             EXPECT_EQ(read_file(path), old_content);
         }},
        {"a file that may only be written", old_file(0222), 0777, kSuccess, "",
         [&] {
             EXPECT_EQ(mode_of(path) & 07777, 0222u);
             ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
             EXPECT_TRUE(same_text(read_file(path), reference_scene(4)));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::chmod(dir_.path().c_str(), 0777);
        ::rmdir(path.c_str());
        ::unlink(path.c_str());
        c.make();
        ASSERT_EQ(::chmod(dir_.path().c_str(), c.directory_mode), 0);
        const RunResult result = run_quadspray({"4"}, dir_.path(), options_);
        EXPECT_EQ(result.exit_status, c.status);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
        ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);
        c.check();
    }
}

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
