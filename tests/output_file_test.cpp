// The output file class and the line writers on their own, for what the command line cannot
// reach: lines longer than the buffer, numbers outside the mesh's ranges and at the ends of
// their types, and the face line for the largest indices a run may write.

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

TEST(OutputFileClass, WritesPiecesAndOverlongLinesExactly) {
    TempDir dir;
    const std::string path = dir / "out";
    const std::string overlong(3 * OutputFile::kLineCapacity + 5, 'a');
    {
        OutputFile file(path.c_str());
        ASSERT_TRUE(file.is_open());
        file.put("\t\t");
        file.put("-9223372036854775808");
        file.put(" ");
        char* to = file.reserve(3);
        to[0] = '0';
        to[1] = '-';
        to[2] = 'x'; // past the end handed back: not part of the line
        file.advance_to(to + 2);
        EXPECT_TRUE(file.end_line());
        file.put("x");
        file.put(overlong);
        file.put("42");
        EXPECT_TRUE(file.end_line());
        for (int i = 0; i < 40; ++i) {
            file.put("-1234567890");
        }
        EXPECT_TRUE(file.end_line());
        file.put("unfinished");
        EXPECT_TRUE(file.close());
    }
    std::string many;
    for (int i = 0; i < 40; ++i) {
        many += "-1234567890";
    }
    EXPECT_EQ(read_file(path),
              "\t\t-9223372036854775808 0-\nx" + overlong + "42\n" + many + "\nunfinished");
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
        EXPECT_TRUE(write_face_line(file, 4 * ((std::uint32_t{1} << 29) - 2)));
        // Indices that carry into a new digit, and the largest the writer takes.
        EXPECT_TRUE(write_face_line(file, 97));
        EXPECT_TRUE(write_face_line(file, 0));
        EXPECT_TRUE(write_face_line(file, 999999998));
        EXPECT_TRUE(write_face_line(file, std::numeric_limits<std::uint32_t>::max()));
        // The ends of the coordinate table, just past them, and the ends of int.
        EXPECT_TRUE(write_point_line(file, -50, 0, 49));
        EXPECT_TRUE(write_point_line(file, -51, 50, -9));
        EXPECT_TRUE(write_point_line(file, std::numeric_limits<int>::min(), 10,
                                     std::numeric_limits<int>::max()));
        EXPECT_TRUE(file.close());
    }
    EXPECT_EQ(read_file(path),
              "\t\t\t4 0 0 -1 ( (2147483640) (2147483641) (2147483642) (2147483643) )\n"
              "\t\t\t4 0 0 -1 ( (97) (98) (99) (100) )\n"
              "\t\t\t4 0 0 -1 ( (0) (1) (2) (3) )\n"
              "\t\t\t4 0 0 -1 ( (999999998) (999999999) (1000000000) (1000000001) )\n"
              "\t\t\t4 0 0 -1 ( (4294967295) (4294967296) (4294967297) (4294967298) )\n"
              "\t\t\t( -50 0 49 )\n"
              "\t\t\t( -51 50 -9 )\n"
              "\t\t\t( -2147483648 10 2147483647 )\n");
}

} // namespace
} // namespace quadspray
