// Every complete line reaches the OS in exactly one write request, a write that takes only part
// of a line, or is interrupted, is carried on until the line is all written, and a write or a
// close that really fails ends the run at once with status 1. The write shim counts the
// program's write calls and injects the faults.

#include "tests/support/files.hpp"
#include "tests/support/messages.hpp"
#include "tests/support/reference_scene.hpp"
#include "tests/support/row_name.hpp"
#include "tests/support/run_binary.hpp"
#include "tests/support/same_text.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quadspray::test {
namespace {

std::vector<long> line_sizes(const std::string& text) {
    std::vector<long> sizes;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        sizes.push_back(static_cast<long>(end + 1 - start));
    }
    return sizes;
}

struct Faces {
    const char* name;
    int count;
};

class Count : public testing::TestWithParam<Faces> {};

TEST_P(Count, MakesOneWholeWritePerLine) {
    const int count = GetParam().count;
    TempDir dir;
    RunOptions options;
    options.write_shim = "";
    const RunResult run = run_quadspray({std::to_string(count)}, dir.path(), options);
    ASSERT_EQ(run.exit_status, kSuccess);
    const std::string scene = read_file(dir / "mess.an8");
    EXPECT_TRUE(same_text(scene, reference_scene(count)));

    const std::vector<long> expected = line_sizes(scene);
    ASSERT_EQ(run.writes.size(), 21u + 5u * static_cast<unsigned>(count));
    ASSERT_EQ(run.writes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(run.writes[i].size, expected[i]) << "call " << i;
        EXPECT_EQ(run.writes[i].result, expected[i]) << "call " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(WriteCalls, Count,
                         testing::Values(Faces{"count_0", 0}, Faces{"count_1", 1},
                                         Faces{"count_3", 3}, Faces{"count_200", 200}),
                         RowName());

// The calls a run makes with the fault: so many for each line, and so many for each five-byte
// piece of a line, which is what a short write takes.
struct CarriedOn {
    const char* name;
    const char* fault;
    std::size_t calls_per_line;
    std::size_t calls_per_piece;
};

class CarriedOnWrite : public testing::TestWithParam<CarriedOn> {};

TEST_P(CarriedOnWrite, EndsWithTheWholeFile) {
    const CarriedOn& c = GetParam();
    const std::string expected = reference_scene(40);
    const std::vector<long> lines = line_sizes(expected);
    std::size_t five_byte_pieces = 0;
    for (const long size : lines) {
        five_byte_pieces += static_cast<std::size_t>((size + 4) / 5);
    }
    TempDir dir;
    RunOptions options;
    options.write_shim = c.fault;
    const RunResult run = run_quadspray({"40"}, dir.path(), options);
    EXPECT_EQ(run.exit_status, kSuccess);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(same_text(read_file(dir / "mess.an8"), expected));
    EXPECT_EQ(run.writes.size(),
              c.calls_per_line * lines.size() + c.calls_per_piece * five_byte_pieces);
}

INSTANTIATE_TEST_SUITE_P(
    WriteCalls, CarriedOnWrite,
    testing::Values(CarriedOn{"short", "short", 0, 1}, CarriedOn{"eintr_1", "eintr=1", 2, 0},
                    // Several signals in a row, and after a write that took only part of a line.
                    CarriedOn{"eintr_3", "eintr=3", 4, 0},
                    CarriedOn{"short_eintr_2", "short eintr=2", 0, 3}),
    RowName());

// A write that fails, or takes nothing, ends the run at that call: nothing more is attempted, no
// drawing and dropping to the end, and what was written stays written. The runs are under a
// CPU-time limit: going on after the failure would format 2^31 points before reporting, and a
// write retried for ever would never end.
struct FailedWrite {
    const char* name;
    const char* count;
    const char* fault;
    bool full_device; // mess.an8 is a link to /dev/full
    std::size_t calls;
    long last_result; // of the call that failed
};

class FirstFailedWrite : public testing::TestWithParam<FailedWrite> {};

TEST_P(FirstFailedWrite, EndsTheRun) {
    const FailedWrite& c = GetParam();
    TempDir dir;
    const std::string path = dir / "mess.an8";
    if (c.full_device) {
        ASSERT_EQ(::symlink("/dev/full", path.c_str()), 0);
    }
    RunOptions options;
    options.write_shim = c.fault;
    options.cpu_seconds = 10;
    const RunResult run = run_quadspray({c.count}, dir.path(), options);
    EXPECT_EQ(run.exit_status, kFileError);
    EXPECT_EQ(run.err, kCannotWrite);
    EXPECT_EQ(run.out, "");
    ASSERT_EQ(run.writes.size(), c.calls);
    EXPECT_EQ(run.writes.front().size, 9); // "header {" and its newline
    EXPECT_EQ(run.writes.back().result, c.last_result);
    long written = 0;
    for (const WriteCall& call : run.writes) {
        written += call.result > 0 ? call.result : 0;
    }
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    if (c.full_device) {
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
    } else {
        EXPECT_EQ(st.st_size, written);
    }
}

INSTANTIATE_TEST_SUITE_P(
    WriteCalls, FirstFailedWrite,
    testing::Values(
        FailedWrite{"full_device_fixed_lines", "0", "", true, 1, -1},
        FailedWrite{"full_device_large_count", "100000", "", true, 1, -1},
        FailedWrite{"no_space_in_the_points_block", "536870911", "enospc@40", false, 40, -1},
        FailedWrite{"nothing_taken_in_the_points_block", "536870911", "zero@40", false, 40, 0},
        FailedWrite{"no_space_in_the_faces_block", "1000", "enospc@4020", false, 4020, -1}),
    RowName());

// A file system that reports a lost write only when the file is closed (NFS, quotas).
TEST(WriteCalls, FailedCloseIsAFailedRun) {
    TempDir dir;
    RunOptions options;
    options.write_shim = "close";
    const RunResult run = run_quadspray({"3"}, dir.path(), options);
    EXPECT_EQ(run.exit_status, kFileError);
    EXPECT_EQ(run.err, kCannotWrite);
    EXPECT_EQ(run.writes.size(), 21u + 5u * 3u);
}

} // namespace
} // namespace quadspray::test
