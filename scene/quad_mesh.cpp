#include "scene/quad_mesh.hpp"

#include "scene/random_source.hpp"
#include "scene/scene_writer.hpp"

namespace quadspray {

namespace {

constexpr int kPointsPerFace = 4;

// A draw is never negative, so this spans -50..49; the unsigned remainder is the same value,
// without the sign correction a signed one costs on every draw.
int draw_coordinate(RandomSource& random) noexcept {
    return static_cast<int>(static_cast<unsigned>(random.next()) % 100u) - 50;
}

} // namespace

bool write_points_body(OutputFile& file, std::int32_t face_count, RandomSource& random) noexcept {
    for (std::int32_t left = kPointsPerFace * face_count; left > 0; --left) {
        // Separate statements keep the draws in x, y, z order.
        const int x = draw_coordinate(random);
        const int y = draw_coordinate(random);
        const int z = draw_coordinate(random);
        if (!write_point_line(file, x, y, z)) {
            return false;
        }
    }
    return true;
}

bool write_faces_body(OutputFile& file, std::int32_t face_count) noexcept {
    std::uint32_t first_index = 0;
    for (std::int32_t left = face_count; left > 0; --left) {
        if (!write_face_line(file, first_index)) {
            return false;
        }
        first_index += kPointsPerFace;
    }
    return true;
}

} // namespace quadspray
