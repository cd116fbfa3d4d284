// The command line as a user meets it: which command lines are refused before the file is
// touched, how the face count is read, and the counts at the ends of the accepted range.

#include "tests/support/messages.hpp"
#include "tests/support/reference_scene.hpp"
#include "tests/support/run_binary.hpp"
#include "tests/support/same_text.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace quadspray::test {
namespace {

// Not exactly one argument, or a count whose points could not all be numbered: status 2 and one
// line, and whatever was there before, a file or none, stays as it was.
TEST(CommandLine, RefusedCommandLinesLeaveTheFileAlone) {
    const std::string long_digits(3000, '9');
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, kUsage},
        {{"1", "2"}, kUsage},
        {{"1", "2", "3"}, kUsage},
        {{"", ""}, kUsage},
        {{"536870912"}, kOutOfRange},
        {{"-536870913"}, kOutOfRange},
        {{"2147483647"}, kOutOfRange},
        {{"2147483648"}, kOutOfRange},
        {{"-2147483648"}, kOutOfRange},
        {{"-2147483649"}, kOutOfRange},
        {{"4294967296"}, kOutOfRange},
        {{"4294967299"}, kOutOfRange},
        {{"9223372036854775807"}, kOutOfRange},
        {{"9223372036854775808"}, kOutOfRange},
        {{"-9223372036854775809"}, kOutOfRange},
        {{"18446744073709551616"}, kOutOfRange},
        {{"99999999999999999999999999999"}, kOutOfRange},
        {{" +536870912"}, kOutOfRange},
        {{"536870912abc"}, kOutOfRange},
        {{"000536870912"}, kOutOfRange},
        {{long_digits}, kOutOfRange},
        {{"-" + long_digits}, kOutOfRange},
    };
    const std::string old_content = "an older mess.an8 that must survive\n";
    for (const auto& c : cases) {
        for (const bool old_file : {true, false}) {
            SCOPED_TRACE(testing::PrintToString(c.args).substr(0, 60) +
                         (old_file ? ", over an older file" : ", no file before"));
            TempDir dir;
            if (old_file) {
                write_file(dir / "mess.an8", old_content);
            }
            const RunResult result = run_quadspray(c.args, dir.path());
            EXPECT_EQ(result.exit_status, kUsageError);
            EXPECT_EQ(result.err, c.err);
            EXPECT_EQ(result.out, "");
            if (old_file) {
                EXPECT_EQ(read_file(dir / "mess.an8"), old_content);
            } else {
                EXPECT_FALSE(file_exists(dir / "mess.an8"));
            }
        }
    }
}

// Every spelling atoi reads, and what it reads as; a count of 0 or less is the empty layout.
TEST(CommandLine, ArgumentIsReadAsAtoiReadsIt) {
    const std::string long_zeros = std::string(5000, '0') + "3";
    const struct {
        std::string arg;
        int count;
    } cases[] = {
        {"3", 3},
        {"3abc", 3},
        {" 5", 5},
        {"\t5", 5},
        {"\n5", 5},
        {"\v5", 5},
        {"\f5", 5},
        {"\r5", 5},
        {" \t\n\v\f\r4", 4},
        {"+9", 9},
        {"5 ", 5},
        {"0007", 7},
        {long_zeros, 3},
        {"12.9", 12},
        {"1e3", 1},
        {"2\xd9\xa3", 2},
        {"0", 0},
        {"-0", 0},
        {"-1", -1},
        {"-7", -7},
        {"-536870912", -536870912},
        {"-" + long_zeros, -3},
        {"", 0},
        {"abc", 0},
        {"-", 0},
        {"+", 0},
        {"--5", 0},
        {"+-5", 0},
        {"- 5", 0},
        {"0x10", 0},
        {"\xd9\xa3", 0},
        {"\xef\xbc\x93", 0},
        {"\xc2\xa0"
         "5",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("argument " + testing::PrintToString(c.arg.substr(0, 40)));
        TempDir dir;
        const RunResult result = run_quadspray({c.arg}, dir.path());
        EXPECT_EQ(result.exit_status, kSuccess);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, "");
        const std::string scene = read_file(dir / "mess.an8");
        EXPECT_TRUE(same_text(scene, reference_scene(c.count)));
        if (c.count <= 0) {
            EXPECT_EQ(scene.size(), 282u) << "the empty layout";
        }
    }
}

// The largest counts cannot be written out in a test; a file that refuses the first write shows
// that they pass the range check and reach the file, where the refused ones never do.
TEST(CommandLine, CountsAtTheEndsOfTheRangeAreAccepted) {
    for (const char* arg : {"536870911", "+536870911", "00536870911", "100000000"}) {
        SCOPED_TRACE(std::string("argument ") + arg);
        TempDir dir;
        ASSERT_EQ(::symlink("/dev/full", (dir / "mess.an8").c_str()), 0);
        const RunResult result = run_quadspray({arg}, dir.path());
        EXPECT_EQ(result.exit_status, kFileError);
        EXPECT_EQ(result.err, kCannotWrite);
    }
}

} // namespace
} // namespace quadspray::test
