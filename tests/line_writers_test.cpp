// The line writers on their own, for the lines no test run can reach: the face lines of the
// largest counts, whose indices carry into new digits, and the coordinates of the largest draws.

#include "io/output_file.hpp"
#include "scene/line_writers.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace quadspray {
namespace {

using test::read_file;
using test::TempDir;

TEST(LineWriters, FaceAndPointLinesAtTheEndsOfTheirRanges) {
    TempDir dir;
    const std::string path = dir / "out";
    {
        OutputFile file(path.c_str());
        ASSERT_TRUE(file.is_open());
        // The last face of the largest accepted count, 2^29 - 1.
        EXPECT_TRUE(write_face_line(file, 4 * ((std::uint32_t{1} << 29) - 2)));
        // Indices that carry into a new digit, and the largest the writer takes.
        EXPECT_TRUE(write_face_line(file, 97));
        EXPECT_TRUE(write_face_line(file, 0));
        EXPECT_TRUE(write_face_line(file, 999999998));
        // A first index that is the first number of its digit count, formatted rather than carried.
        EXPECT_TRUE(write_face_line(file, 1000000000));
        EXPECT_TRUE(write_face_line(file, std::numeric_limits<std::uint32_t>::max()));
        // The ends of the coordinates, and the largest draw.
        EXPECT_TRUE(write_point_line(file, Coordinate::from_draw(0), Coordinate::from_draw(50),
                                     Coordinate::from_draw(99)));
        EXPECT_TRUE(write_point_line(file, Coordinate::from_draw(100),
                                     Coordinate::from_draw(std::numeric_limits<int>::max()),
                                     Coordinate::from_draw(59)));
        EXPECT_TRUE(file.close());
    }
    EXPECT_EQ(read_file(path),
              "\t\t\t4 0 0 -1 ( (2147483640) (2147483641) (2147483642) (2147483643) )\n"
              "\t\t\t4 0 0 -1 ( (97) (98) (99) (100) )\n"
              "\t\t\t4 0 0 -1 ( (0) (1) (2) (3) )\n"
              "\t\t\t4 0 0 -1 ( (999999998) (999999999) (1000000000) (1000000001) )\n"
              "\t\t\t4 0 0 -1 ( (1000000000) (1000000001) (1000000002) (1000000003) )\n"
              "\t\t\t4 0 0 -1 ( (4294967295) (4294967296) (4294967297) (4294967298) )\n"
              "\t\t\t( -50 0 49 )\n"
              "\t\t\t( -50 -3 9 )\n");
}

} // namespace
} // namespace quadspray
