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

bool write_scene(OutputFile& file, std::int32_t face_count) noexcept {
    return write_fixed_lines(file, 0, kPointsBodyAt) && write_points_body(file, face_count) &&
           write_fixed_lines(file, kPointsBodyAt, kFacesBodyAt) &&
           write_faces_body(file, face_count) &&
           write_fixed_lines(file, kFacesBodyAt, kFixedLineCount);
}

bool write_point_line(OutputFile& file, int x, int y, int z) noexcept {
    using namespace number_text;
    char* to = file.reserve(5 + 3 * (kMaxInt + 1) + 1);
    to = put_literal(to, "\t\t\t( ");
    to = put_int_and_space(to, x);
    to = put_int_and_space(to, y);
    to = put_int_and_space(to, z);
    *to++ = ')';
    file.advance_to(to);
    return file.end_line();
}

bool write_face_line(OutputFile& file, std::uint32_t first_index) noexcept {
    using namespace number_text;
    constexpr int kCorners = 4;
    char* to = file.reserve(15 + kCorners * (kIndexBlock + 3) + 3);
    to = put_literal(to, "\t\t\t4 0 0 -1 ( (");
    to = put_consecutive(to, first_index, kCorners, ") (");
    to = put_literal(to, ") )");
    file.advance_to(to);
    return file.end_line();
}

} // namespace quadspray
