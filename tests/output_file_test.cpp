// The output file class and the line writers on their own, for what the command line cannot
// reach: lines longer than the buffer, integers at the ends of their range, and the face line
// for the largest indices a run may write.

#include "io/output_file.hpp"
#include "scene/scene_writer.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace quadspray {
namespace {

using test::read_file;
using test::TempDir;

TEST(OutputFileClass, WritesPiecesIntegersAndOverlongLinesExactly) {
    TempDir dir;
    const std::string path = dir / "out";
    const std::string overlong(3 * OutputFile::kLineCapacity + 5, 'a');
    {
        OutputFile file(path.c_str());
        ASSERT_TRUE(file.is_open());
        file.put("\t\t");
        file.put(std::numeric_limits<std::int64_t>::min());
        file.put(' ');
        file.put(std::numeric_limits<std::int64_t>::max());
        file.put(" ");
        file.put(std::int64_t{0});
        file.put(std::int64_t{-7});
        EXPECT_TRUE(file.end_line());
        file.put("x");
        file.put(overlong);
        file.put(std::int64_t{42});
        EXPECT_TRUE(file.end_line());
        for (int i = 0; i < 40; ++i) {
            file.put(std::int64_t{-1234567890});
        }
        EXPECT_TRUE(file.end_line());
        file.put("unfinished");
        EXPECT_TRUE(file.close());
    }
    std::string many;
    for (int i = 0; i < 40; ++i) {
        many += "-1234567890";
    }
    EXPECT_EQ(read_file(path), "\t\t-9223372036854775808 9223372036854775807 0-7\nx" + overlong +
                                   "42\n" + many + "\nunfinished");
}

TEST(OutputFileClass, FailureIsRememberedAndReportedAtClose) {
    OutputFile file("/dev/full");
    ASSERT_TRUE(file.is_open());
    EXPECT_TRUE(file.good());
    file.put("line");
    EXPECT_FALSE(file.end_line());
    EXPECT_FALSE(file.good());
    file.put("dropped");
    EXPECT_FALSE(file.end_line());
    EXPECT_FALSE(file.close());
    EXPECT_FALSE(file.close());
}

TEST(OutputFileClass, UnopenableFileSaysSo) {
    TempDir dir;
    OutputFile file(dir.path().c_str());
    EXPECT_FALSE(file.is_open());
    EXPECT_FALSE(file.good());
    EXPECT_FALSE(file.end_line());
    EXPECT_FALSE(file.close());
}

TEST(LineWriters, FaceAndPointLinesAtTheEndsOfTheirRanges) {
    TempDir dir;
    const std::string path = dir / "out";
    {
        OutputFile file(path.c_str());
        // The last face of the largest accepted count, 2^29 - 1.
        EXPECT_TRUE(write_face_line(file, 4 * ((std::int32_t{1} << 29) - 2)));
        EXPECT_TRUE(write_point_line(file, -50, 0, 49));
        EXPECT_TRUE(file.close());
    }
    EXPECT_EQ(read_file(path), "\t\t\t4 0 0 -1 ( (2147483640) (2147483641) (2147483642) "
                               "(2147483643) )\n\t\t\t( -50 0 49 )\n");
}

} // namespace
} // namespace quadspray
