// The points and faces blocks: their exact text for small counts, and for a large one the
// properties a reader of the format relies on.

#include "tests/support/files.hpp"
#include "tests/support/messages.hpp"
#include "tests/support/reference_scene.hpp"
#include "tests/support/row_name.hpp"
#include "tests/support/run_binary.hpp"
#include "tests/support/same_text.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace quadspray::test {
namespace {

const std::regex kPointLine(R"(\t\t\t\( (-?[0-9]+) (-?[0-9]+) (-?[0-9]+) \))");
const std::regex
    kFaceLine(R"(\t\t\t4 0 0 -1 \( \(([0-9]+)\) \(([0-9]+)\) \(([0-9]+)\) \(([0-9]+)\) \))");

struct SmallCount {
    const char* name;
    int count;
    std::vector<std::string> faces;
};

class SmallCountInFull : public testing::TestWithParam<SmallCount> {};

TEST_P(SmallCountInFull, HasExactlyItsPointsAndFaces) {
    const SmallCount& c = GetParam();
    TempDir dir;
    const RunResult result = run_quadspray({std::to_string(c.count)}, dir.path());
    ASSERT_EQ(result.exit_status, kSuccess);
    EXPECT_EQ(result.err, "");
    const std::string scene = read_file(dir / "mess.an8");
    EXPECT_TRUE(same_text(scene, reference_scene(c.count)));

    const std::vector<std::string> lines = lines_of(scene);
    const std::size_t points = 4u * static_cast<std::size_t>(c.count);
    ASSERT_EQ(lines.size(), 21 + 5u * static_cast<std::size_t>(c.count));
    EXPECT_EQ(lines[15], "\t\tpoints{");
    for (std::size_t i = 0; i < points; ++i) {
        EXPECT_TRUE(std::regex_match(lines[16 + i], kPointLine)) << lines[16 + i];
    }
    EXPECT_EQ(lines[16 + points], "\t\t}");
    EXPECT_EQ(lines[17 + points], "\t\tfaces {");
    const std::vector<std::string> faces(lines.begin() + 18 + static_cast<long>(points),
                                         lines.end() - 3);
    EXPECT_EQ(faces, c.faces);
}

INSTANTIATE_TEST_SUITE_P(
    Mesh, SmallCountInFull,
    testing::Values(SmallCount{"count_1", 1, {"\t\t\t4 0 0 -1 ( (0) (1) (2) (3) )"}},
                    SmallCount{"count_2",
                               2,
                               {"\t\t\t4 0 0 -1 ( (0) (1) (2) (3) )",
                                "\t\t\t4 0 0 -1 ( (4) (5) (6) (7) )"}}),
    RowName());

// Reads a large file the way an importer would and checks what it depends on: enough draws
// that both ends of the coordinates turn up, and every face naming the next four points.
TEST(Mesh, LargeCountIsAWellFormedScatterOfQuads) {
    const int count = 10000;
    TempDir dir;
    ASSERT_EQ(run_quadspray({std::to_string(count)}, dir.path()).exit_status, kSuccess);
    const std::string scene = read_file(dir / "mess.an8");
    const std::vector<std::string> lines = lines_of(scene);
    ASSERT_EQ(lines.size(), 21u + 5u * count);
    EXPECT_EQ(scene.back(), '\n');
    EXPECT_EQ(lines.back(), "}");

    int lowest = 0;
    int highest = 0;
    std::size_t at = 16;
    std::smatch match;
    for (int i = 0; i < 4 * count; ++i, ++at) {
        ASSERT_TRUE(std::regex_match(lines[at], match, kPointLine)) << "line " << at + 1;
        for (std::size_t axis = 1; axis <= 3; ++axis) {
            const int value = std::stoi(match[axis]);
            ASSERT_EQ(match[axis].str(), std::to_string(value)) << "no plain decimal";
            lowest = std::min(lowest, value);
            highest = std::max(highest, value);
        }
    }
    EXPECT_EQ(lowest, -50);
    EXPECT_EQ(highest, 49);

    EXPECT_EQ(lines[at++], "\t\t}");
    EXPECT_EQ(lines[at++], "\t\tfaces {");
    std::int64_t expected_index = 0;
    for (int k = 0; k < count; ++k, ++at) {
        ASSERT_TRUE(std::regex_match(lines[at], match, kFaceLine)) << "line " << at + 1;
        for (std::size_t corner = 1; corner <= 4; ++corner) {
            ASSERT_EQ(std::stoll(match[corner]), expected_index++) << "line " << at + 1;
        }
    }
    EXPECT_TRUE(same_text(scene, reference_scene(count)));
}

// The point lines are what the seed decides: the same count draws them again, another count
// draws others from its first point on.
TEST(Mesh, SameCountSamePointsOtherCountOtherPoints) {
    const auto points_of = [](const std::string& scene, std::size_t count) {
        const std::vector<std::string> lines = lines_of(scene);
        return std::vector<std::string>(lines.begin() + 16,
                                        lines.begin() + 16 + 4 * static_cast<long>(count));
    };
    std::vector<std::string> scenes;
    for (const char* count : {"500", "500", "501"}) {
        TempDir dir;
        ASSERT_EQ(run_quadspray({count}, dir.path()).exit_status, kSuccess);
        scenes.push_back(read_file(dir / "mess.an8"));
    }
    EXPECT_TRUE(same_text(scenes[1], scenes[0]));
    const std::vector<std::string> points = points_of(scenes[0], 500);
    const std::vector<std::string> other = points_of(scenes[2], 500);
    ASSERT_EQ(points.size(), other.size());
    std::size_t same = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        same += points[i] == other[i] ? 1 : 0;
    }
    // Two unrelated sequences share a point line about once in a million.
    EXPECT_LT(same, 10u) << "the point lines of 500 and 501 faces barely differ";
}

} // namespace
} // namespace quadspray::test
