#include "scene/scene_writer.hpp"

#include "io/output_file.hpp"
#include "scene/number_text.hpp"
#include "scene/quad_mesh.hpp"

#include <cstddef>
#include <string_view>

namespace quadspray {

namespace {

struct FixedLine {
    std::size_t tabs;
    std::string_view text;
};

// Every fixed line of the file, in file order; the mesh bodies go in at the two marks below.
constexpr FixedLine kFixedLines[] = {
    {0, "header {"},
    {1, "version { \"0.62\" }"},
    {1, "build { \"2000.11.19\" }"},
    {0, "}"},
    {0, "object { \"object01\""},
    {1, "mesh {"},
    {2, "name { \"mesh01\" }"},
    {2, "base {"},
    {3, "origin { (0 0 0) }"},
    {2, "}"},
    {2, "material { \" -- default --\" }"},
    {2, "smoothangle { 45 }"},
    {2, "materiallist {"},
    {3, "materialname { \" -- default --\" }"},
    {2, "}"},
    {2, "points{"},
    // points body
    {2, "}"},
    {2, "faces {"},
    // faces body
    {2, "}"},
    {1, "}"},
    {0, "}"},
};
constexpr std::size_t kPointsBodyAt = 16;
constexpr std::size_t kFacesBodyAt = 18;
constexpr std::size_t kFixedLineCount = sizeof kFixedLines / sizeof kFixedLines[0];

constexpr std::string_view kTabs = "\t\t\t";

bool write_fixed_lines(OutputFile& file, std::size_t begin, std::size_t end) noexcept {
    for (std::size_t i = begin; i < end; ++i) {
        file.put(kTabs.substr(0, kFixedLines[i].tabs));
        file.put(kFixedLines[i].text);
        if (!file.end_line()) {
            return false;
        }
    }
    return true;
}

} // namespace

bool write_scene(OutputFile& file, std::int32_t face_count, RandomSource& random) noexcept {
    return write_fixed_lines(file, 0, kPointsBodyAt) &&
           write_points_body(file, face_count, random) &&
           write_fixed_lines(file, kPointsBodyAt, kFacesBodyAt) &&
           write_faces_body(file, face_count) &&
           write_fixed_lines(file, kFacesBodyAt, kFixedLineCount);
}

bool write_point_line(OutputFile& file, int x, int y, int z) noexcept {
    using namespace number_text;
    static constexpr char kOpen[] = "\t\t\t( ";
    static constexpr char kClose[] = ")";
    // Every coordinate is followed by its space, the last one too: "( 12 -50 7 )".
    constexpr std::size_t kRoom = sizeof kOpen + 3 * (kMaxInt + 1) + sizeof kClose;
    static_assert(kRoom < OutputFile::kLineCapacity);

    char* to = file.reserve(kRoom);
    to = put_literal(to, kOpen);
    to = put_int_and_space(to, x);
    to = put_int_and_space(to, y);
    to = put_int_and_space(to, z);
    to = put_literal(to, kClose);
    file.advance_to(to);
    return file.end_line();
}

bool write_face_line(OutputFile& file, std::uint32_t first_index) noexcept {
    using namespace number_text;
    // Four corners, no flags, the default material, no normal; then the corners' points.
    static constexpr char kOpen[] = "\t\t\t4 0 0 -1 ( (";
    static constexpr char kSeparator[] = ") (";
    static constexpr char kClose[] = ") )";
    constexpr int kCorners = 4;
    constexpr std::size_t kRoom =
        sizeof kOpen + kCorners * (kIndexBlock + sizeof kSeparator) + sizeof kClose;
    static_assert(kRoom < OutputFile::kLineCapacity);

    char* to = file.reserve(kRoom);
    to = put_literal(to, kOpen);
    to = put_consecutive(to, first_index, kCorners, kSeparator);
    to = put_literal(to, kClose);
    file.advance_to(to);
    return file.end_line();
}

} // namespace quadspray
