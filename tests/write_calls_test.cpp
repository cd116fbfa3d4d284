// Every complete line reaches the OS in exactly one write request, a write that takes only part
// of a line, or is interrupted, is carried on until the line is all written, and a write or a
// close that really fails ends the run at once with status 1. A preloaded shim counts the
// program's write calls and injects the faults.

#include "tests/support/reference_scene.hpp"
#include "tests/support/run_binary.hpp"
#include "tests/support/same_text.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace quadspray::test {
namespace {

// Runs quadspray with the write shim in a fresh directory, where mess.an8 is a link to
// `link_to` unless that is empty.
struct ShimmedRun {
    TempDir dir;
    RunResult result;

    ShimmedRun(const std::vector<std::string>& args, const std::string& fault,
               const std::string& link_to = "", RunOptions options = RunOptions()) {
        if (!link_to.empty()) {
            EXPECT_EQ(::symlink(link_to.c_str(), (dir / "mess.an8").c_str()), 0);
        }
        options.write_shim = fault;
        result = run_quadspray(args, dir.path(), options);
    }
};

std::vector<long> line_sizes(const std::string& text) {
    std::vector<long> sizes;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        sizes.push_back(static_cast<long>(end + 1 - start));
    }
    return sizes;
}

TEST(WriteCalls, OneWholeWritePerLine) {
    for (const int count : {0, 1, 3, 200}) {
        SCOPED_TRACE("count " + std::to_string(count));
        ShimmedRun run({std::to_string(count)}, "");
        ASSERT_EQ(run.result.exit_status, 0);
        const std::string scene = read_file(run.dir / "mess.an8");
        EXPECT_TRUE(same_text(scene, reference_scene(count)));

        const std::vector<long> expected = line_sizes(scene);
        ASSERT_EQ(run.result.writes.size(), 21u + 5u * static_cast<unsigned>(count));
        ASSERT_EQ(run.result.writes.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(run.result.writes[i].size, expected[i]) << "call " << i;
            EXPECT_EQ(run.result.writes[i].result, expected[i]) << "call " << i;
        }
    }
}

TEST(WriteCalls, ShortAndInterruptedWritesAreCarriedOn) {
    const std::string expected = reference_scene(40);
    const std::vector<long> lines = line_sizes(expected);
    std::size_t five_byte_pieces = 0;
    for (const long size : lines) {
        five_byte_pieces += static_cast<std::size_t>((size + 4) / 5);
    }
    const struct {
        const char* fault;
        std::size_t calls;
    } cases[] = {
        {"short", five_byte_pieces},
        {"eintr=1", 2 * lines.size()},
        // Several signals in a row, and after a write that took only part of a line.
        {"eintr=3", 4 * lines.size()},
        {"short eintr=2", 3 * five_byte_pieces},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        ShimmedRun run({"40"}, c.fault);
        EXPECT_EQ(run.result.exit_status, 0);
        EXPECT_EQ(run.result.err, "");
        EXPECT_TRUE(same_text(read_file(run.dir / "mess.an8"), expected));
        EXPECT_EQ(run.result.writes.size(), c.calls);
    }
}

// A write that fails, or takes nothing, ends the run at that call: nothing more is attempted, no
// drawing and dropping to the end, and what was written stays written. The largest count runs
// under a CPU-time limit: going on after the failure would format 2^31 points before reporting.
TEST(WriteCalls, FirstFailedWriteEndsTheRun) {
    const struct {
        const char* name;
        const char* count;
        const char* fault;
        const char* link_to;
        std::size_t calls;
        long last_result; // of the call that failed
    } cases[] = {
        {"full device, fixed lines", "0", "", "/dev/full", 1, -1},
        {"full device, large count", "100000", "", "/dev/full", 1, -1},
        {"no space in the points block", "536870911", "enospc@40", "", 40, -1},
        {"nothing taken in the points block", "536870911", "zero@40", "", 40, 0},
        {"no space in the faces block", "1000", "enospc@4020", "", 4020, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions options;
        options.cpu_seconds = 10;
        ShimmedRun run({c.count}, c.fault, c.link_to, options);
        EXPECT_EQ(run.result.exit_status, 1);
        EXPECT_EQ(run.result.err, "Unable to write mess.an8\n");
        ASSERT_EQ(run.result.writes.size(), c.calls);
        EXPECT_EQ(run.result.writes.front().size, 9); // "header {" and its newline
        EXPECT_EQ(run.result.writes.back().result, c.last_result);
        long written = 0;
        for (const WriteCall& call : run.result.writes) {
            written += call.result > 0 ? call.result : 0;
        }
        if (*c.link_to == '\0') {
            EXPECT_EQ(static_cast<long>(read_file(run.dir / "mess.an8").size()), written);
        }
    }
}

// A file system that reports a lost write only when the file is closed (NFS, quotas).
TEST(WriteCalls, FailedCloseIsAFailedRun) {
    ShimmedRun run({"3"}, "close");
    EXPECT_EQ(run.result.exit_status, 1);
    EXPECT_EQ(run.result.err, "Unable to write mess.an8\n");
    EXPECT_EQ(run.result.writes.size(), 21u + 5u * 3u);
}

} // namespace
} // namespace quadspray::test
