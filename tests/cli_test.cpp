// The command line as a user meets it: which command lines are refused before the file is
// touched, how the face count is read, and the counts at the ends of the accepted range.

#include "tests/support/files.hpp"
#include "tests/support/messages.hpp"
#include "tests/support/reference_scene.hpp"
#include "tests/support/row_name.hpp"
#include "tests/support/run_binary.hpp"
#include "tests/support/same_text.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace quadspray::test {
namespace {

// Not exactly one argument, or a count whose points could not all be numbered: status 2 and one
// line, and whatever was there before, a file or none, stays as it was.
const std::string kLongDigits(3000, '9');

struct Refused {
    const char* name;
    std::vector<std::string> args;
    std::string err;
};

// Whether a mess.an8 is there before the run.
struct Before {
    const char* name;
    bool old_file;
};

class RefusedCommandLine : public testing::TestWithParam<std::tuple<Refused, Before>> {};

TEST_P(RefusedCommandLine, LeavesTheFileAlone) {
    const auto& [c, before] = GetParam();
    const bool old_file = before.old_file;
    const std::string old_content = "an older mess.an8 that must survive\n";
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

INSTANTIATE_TEST_SUITE_P(
    CommandLine, RefusedCommandLine,
    testing::Combine(
        testing::Values(Refused{"no_argument", {}, kUsage},
                        Refused{"two_arguments", {"1", "2"}, kUsage},
                        Refused{"three_arguments", {"1", "2", "3"}, kUsage},
                        Refused{"two_empty_arguments", {"", ""}, kUsage},
                        Refused{"536870912", {"536870912"}, kOutOfRange},
                        Refused{"minus_536870913", {"-536870913"}, kOutOfRange},
                        Refused{"2147483647", {"2147483647"}, kOutOfRange},
                        Refused{"2147483648", {"2147483648"}, kOutOfRange},
                        Refused{"minus_2147483648", {"-2147483648"}, kOutOfRange},
                        Refused{"minus_2147483649", {"-2147483649"}, kOutOfRange},
                        Refused{"4294967296", {"4294967296"}, kOutOfRange},
                        Refused{"4294967299", {"4294967299"}, kOutOfRange},
                        Refused{"9223372036854775807", {"9223372036854775807"}, kOutOfRange},
                        Refused{"9223372036854775808", {"9223372036854775808"}, kOutOfRange},
                        Refused{"minus_9223372036854775809", {"-9223372036854775809"}, kOutOfRange},
                        Refused{"18446744073709551616", {"18446744073709551616"}, kOutOfRange},
                        Refused{"29_nines", {"99999999999999999999999999999"}, kOutOfRange},
                        Refused{"space_plus_536870912", {" +536870912"}, kOutOfRange},
                        Refused{"536870912abc", {"536870912abc"}, kOutOfRange},
                        Refused{"000536870912", {"000536870912"}, kOutOfRange},
                        Refused{"3000_nines", {kLongDigits}, kOutOfRange},
                        Refused{"minus_3000_nines", {"-" + kLongDigits}, kOutOfRange}),
        testing::Values(Before{"no_file_before", false}, Before{"over_an_older_file", true})),
    RowName());

// Every spelling atoi reads, and what it reads as; a count of 0 or less is the empty layout.
const std::string kLongZeros = std::string(5000, '0') + "3";

struct Spelling {
    const char* name;
    std::string arg;
    int count;
};

class Argument : public testing::TestWithParam<Spelling> {};

TEST_P(Argument, IsReadAsAtoiReadsIt) {
    const Spelling& c = GetParam();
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

INSTANTIATE_TEST_SUITE_P(
    CommandLine, Argument,
    testing::Values(
        Spelling{"3", "3", 3}, Spelling{"3abc", "3abc", 3}, Spelling{"space_5", " 5", 5},
        Spelling{"tab_5", "\t5", 5}, Spelling{"newline_5", "\n5", 5},
        Spelling{"vertical_tab_5", "\v5", 5}, Spelling{"form_feed_5", "\f5", 5},
        Spelling{"carriage_return_5", "\r5", 5}, Spelling{"all_six_spaces_4", " \t\n\v\f\r4", 4},
        Spelling{"plus_9", "+9", 9}, Spelling{"5_space", "5 ", 5}, Spelling{"0007", "0007", 7},
        Spelling{"5000_zeros_3", kLongZeros, 3}, Spelling{"12_point_9", "12.9", 12},
        Spelling{"1e3", "1e3", 1}, Spelling{"2_arabic_indic_3", "2\xd9\xa3", 2},
        Spelling{"0", "0", 0}, Spelling{"minus_0", "-0", 0}, Spelling{"minus_1", "-1", -1},
        Spelling{"minus_7", "-7", -7}, Spelling{"minus_536870912", "-536870912", -536870912},
        Spelling{"minus_5000_zeros_3", "-" + kLongZeros, -3}, Spelling{"empty", "", 0},
        Spelling{"abc", "abc", 0}, Spelling{"minus", "-", 0}, Spelling{"plus", "+", 0},
        Spelling{"minus_minus_5", "--5", 0}, Spelling{"plus_minus_5", "+-5", 0},
        Spelling{"minus_space_5", "- 5", 0}, Spelling{"0x10", "0x10", 0},
        Spelling{"arabic_indic_3", "\xd9\xa3", 0}, Spelling{"fullwidth_3", "\xef\xbc\x93", 0},
        Spelling{"no_break_space_5",
                 "\xc2\xa0"
                 "5",
                 0}),
    RowName());

// The largest counts cannot be written out in a test; a file that refuses the first write shows
// that they pass the range check and reach the file, where the refused ones never do.
struct Accepted {
    const char* name;
    const char* arg;
};

class CountAtTheEndOfTheRange : public testing::TestWithParam<Accepted> {};

TEST_P(CountAtTheEndOfTheRange, IsAccepted) {
    TempDir dir;
    ASSERT_EQ(::symlink("/dev/full", (dir / "mess.an8").c_str()), 0);
    const RunResult result = run_quadspray({GetParam().arg}, dir.path());
    EXPECT_EQ(result.exit_status, kFileError);
    EXPECT_EQ(result.err, kCannotWrite);
}

INSTANTIATE_TEST_SUITE_P(CommandLine, CountAtTheEndOfTheRange,
                         testing::Values(Accepted{"536870911", "536870911"},
                                         Accepted{"plus_536870911", "+536870911"},
                                         Accepted{"00536870911", "00536870911"},
                                         Accepted{"100000000", "100000000"}),
                         RowName());

} // namespace
} // namespace quadspray::test
