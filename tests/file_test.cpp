// What happens on disk: the mode of a new file, truncation of an old one, and every file-system
// fault a user can meet, each with its message, its status and what is left behind.

#include "tests/support/reference_scene.hpp"
#include "tests/support/run_binary.hpp"
#include "tests/support/same_text.hpp"
#include "tests/support/small_disk.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quadspray::test {
namespace {

const std::string kCannotCreate = "Unable to create mess.an8\n";
const std::string kCannotWrite = "Unable to write mess.an8\n";

mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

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
        ASSERT_EQ(result.exit_status, 0);
        EXPECT_EQ(mode_of(dir / "mess.an8") & 07777, c.mode);
        EXPECT_TRUE(S_ISREG(mode_of(dir / "mess.an8")));
    }
}

TEST(OutputFile, LongerOldFileIsTruncated) {
    TempDir dir;
    write_file(dir / "mess.an8", std::string(1 << 20, 'x'));
    const RunResult result = run_quadspray({"3"}, dir.path());
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_TRUE(same_text(read_file(dir / "mess.an8"), reference_scene(3)));
}

TEST(OutputFile, DirectoryInTheWayCannotBeCreated) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir / "mess.an8").c_str(), 0755), 0);
    const RunResult result = run_quadspray({"5"}, dir.path());
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, kCannotCreate);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(S_ISDIR(mode_of(dir / "mess.an8")));
}

TEST(OutputFile, FullDeviceFailsAtTheFirstWrite) {
    TempDir dir;
    ASSERT_EQ(::symlink("/dev/full", (dir / "mess.an8").c_str()), 0);
    for (const char* arg : {"0", "1000"}) {
        SCOPED_TRACE(std::string("argument ") + arg);
        const RunResult result = run_quadspray({arg}, dir.path());
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.err, kCannotWrite);
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(S_ISLNK(mode_of(dir / "mess.an8")));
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

TEST_F(Unprivileged, UnwritableDirectoryCannotBeCreated) {
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0555), 0);
    const RunResult result = run_quadspray({"4"}, dir_.path(), options_);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, kCannotCreate);
    EXPECT_FALSE(file_exists(dir_ / "mess.an8"));
}

// The file is opened for writing only: one that may be written but not read is replaced, one
// that may only be read is refused and left as it was.
TEST_F(Unprivileged, ExistingFileIsOpenedForWritingOnly) {
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);
    const struct {
        mode_t mode;
        int status;
        std::string err;
    } cases[] = {{0444, 1, kCannotCreate}, {0222, 0, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        const std::string path = dir_ / "mess.an8";
        ::unlink(path.c_str());
        write_file(path, "older content\n");
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        const RunResult result = run_quadspray({"4"}, dir_.path(), options_);
        EXPECT_EQ(result.exit_status, c.status);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(mode_of(path) & 07777, c.mode);
        ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
        EXPECT_TRUE(
            same_text(read_file(path), c.status == 0 ? reference_scene(4) : "older content\n"));
    }
}

// A disk that fills part-way: the run stops at the failed write and says so, and what reached
// the disk is an exact prefix of the whole file, so nothing written is corrupt.
TEST(OutputFile, DiskFullPartWayStopsWithAnExactPrefix) {
    TempDir dir;
    const SmallDisk disk(dir / "small", 64 * 1024);
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.why_not();
    }
    const RunResult result = run_quadspray({"10000"}, disk.path());
    const std::string written = read_file(disk / "mess.an8");

    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, kCannotWrite);
    EXPECT_EQ(result.out, "");
    const std::string whole = reference_scene(10000);
    EXPECT_GT(written.size(), 0u);
    EXPECT_LE(written.size(), 64u * 1024);
    EXPECT_TRUE(same_text(written, std::string_view(whole).substr(0, written.size())));
}

} // namespace
} // namespace quadspray::test
