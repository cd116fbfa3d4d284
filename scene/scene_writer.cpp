/*
 * Writes the scene from top to bottom in five pieces: three tables of fixed lines, with the drawn
 * points and the numbered faces between them. Each piece reports failure as false, which ends the
 * scene at that line.
 */
#include "scene/scene_writer.hpp"

#include "scene/line_writers.hpp"
#include "scene/quad_mesh.hpp"

#include <cstddef>

namespace quadspray {

namespace {

// The fixed text in file order, in the three runs around the points and faces bodies.
constexpr FixedLine kBeforePoints[] = {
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
};
constexpr FixedLine kBetweenBodies[] = {
    {2, "}"},
    {2, "faces {"},
};
constexpr FixedLine kAfterFaces[] = {
    {2, "}"},
    {1, "}"},
    {0, "}"},
};
// write_fixed_line() copies a row without checking its length, so an oversized row must stop the
// build here. At depth 3 the text may have at most 124 characters.
static_assert(can_be_written(kBeforePoints) && can_be_written(kBetweenBodies) &&
              can_be_written(kAfterFaces));

template <std::size_t N>
bool write_fixed_lines(OutputFile& file, const FixedLine (&lines)[N]) noexcept {
    for (const FixedLine& line : lines) {
        if (!write_fixed_line(file, line)) {
            return false;
        }
    }
    return true;
}

} // namespace

bool write_scene(OutputFile& file, std::int32_t face_count, RandomSource& random) noexcept {
    // && runs left to right, so the operand order is the file order.
    return write_fixed_lines(file, kBeforePoints) && write_points_body(file, face_count, random) &&
           write_fixed_lines(file, kBetweenBodies) && write_faces_body(file, face_count) &&
           write_fixed_lines(file, kAfterFaces);
}

} // namespace quadspray
