// The command line as a user meets it: argument count, how the face count is read, and the
// messages and statuses of the paths that never touch the file.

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

const std::string kUsage = "Usage: quadspray <nuber of faces>\n";
const std::string kOutOfRange = "Face count out of range\n";
const std::string kOldContent = "an older mess.an8 that must survive\n";

// Runs quadspray in a fresh directory that already holds an older mess.an8.
struct RunInFreshDir {
    TempDir dir;
    RunResult result;

    explicit RunInFreshDir(const std::vector<std::string>& args) {
        write_file(dir / "mess.an8", kOldContent);
        result = run_quadspray(args, dir.path());
    }
    std::string file() const { return read_file(dir / "mess.an8"); }
};

TEST(CommandLine, WrongArgumentCountPrintsUsageAndLeavesTheFileAlone) {
    const std::vector<std::vector<std::string>> cases = {{}, {"1", "2"}, {"1", "2", "3"}, {"", ""}};
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        RunInFreshDir run(args);
        EXPECT_EQ(run.result.exit_status, 2);
        EXPECT_EQ(run.result.err, kUsage);
        EXPECT_EQ(run.result.out, "");
        EXPECT_EQ(run.file(), kOldContent);
    }
}

TEST(CommandLine, WrongArgumentCountCreatesNoFile) {
    TempDir dir;
    const RunResult result = run_quadspray({}, dir.path());
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_FALSE(file_exists(dir / "mess.an8"));
}

TEST(CommandLine, CountsOfZeroOrLessWriteTheEmptyLayout) {
    for (const char* arg : {"0", "-0", "-1", "-7", "-536870912", "abc", "", "-", "+"}) {
        SCOPED_TRACE(std::string("argument '") + arg + "'");
        RunInFreshDir run({arg});
        EXPECT_EQ(run.result.exit_status, 0);
        EXPECT_EQ(run.result.err, "");
        EXPECT_EQ(run.result.out, "");
        EXPECT_EQ(run.file(), kEmptyScene);
        EXPECT_EQ(run.file().size(), 282u);
    }
}

// Every spelling atoi reads, and what it reads as.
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
        {"-0", 0},
        {"--5", 0},
        {"+-5", 0},
        {"- 5", 0},
        {"5 ", 5},
        {"0007", 7},
        {long_zeros, 3},
        {"-" + long_zeros, 0},
        {"12.9", 12},
        {"1e3", 1},
        {"0x10", 0},
        {"\xd9\xa3", 0},
        {"\xef\xbc\x93", 0},
        {"2\xd9\xa3", 2},
        {"\xc2\xa0"
         "5",
         0},
        {"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("argument '" + c.arg.substr(0, 40) + "'");
        RunInFreshDir run({c.arg});
        EXPECT_EQ(run.result.exit_status, 0);
        EXPECT_EQ(run.result.err, "");
        EXPECT_TRUE(same_text(run.file(), reference_scene(c.count)));
    }
}

TEST(CommandLine, CountsOutsideTheRangeAreRefusedBeforeTheFileIsTouched) {
    const std::string long_digits = std::string(3000, '9');
    for (const std::string& arg :
         {std::string("536870912"), std::string("-536870913"), std::string("2147483647"),
          std::string("2147483648"), std::string("-2147483648"), std::string("-2147483649"),
          std::string("4294967296"), std::string("4294967299"), std::string("9223372036854775807"),
          std::string("9223372036854775808"), std::string("-9223372036854775809"),
          std::string("18446744073709551616"), std::string("99999999999999999999999999999"),
          std::string(" +536870912"), std::string("536870912abc"), std::string("000536870912"),
          long_digits, "-" + long_digits}) {
        SCOPED_TRACE("argument '" + arg.substr(0, 40) + "'");
        RunInFreshDir run({arg});
        EXPECT_EQ(run.result.exit_status, 2);
        EXPECT_EQ(run.result.err, kOutOfRange);
        EXPECT_EQ(run.result.out, "");
        EXPECT_EQ(run.file(), kOldContent);
    }
}

// The largest counts cannot be written out in a test; a file that refuses the first write shows
// that they pass the range check and reach the file, where the refused ones never do.
TEST(CommandLine, CountsAtTheEdgesOfTheRangeAreAccepted) {
    for (const char* arg : {"536870911", "+536870911", "00536870911", "100000000"}) {
        SCOPED_TRACE(std::string("argument '") + arg + "'");
        TempDir dir;
        ASSERT_EQ(::symlink("/dev/full", (dir / "mess.an8").c_str()), 0);
        const RunResult result = run_quadspray({arg}, dir.path());
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.err, "Unable to write mess.an8\n");
    }
}

} // namespace
} // namespace quadspray::test
