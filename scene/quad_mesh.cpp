/*
 * Streams the points and then the faces a line at a time, keeping no mesh in memory. Points carry
 * no number in the file: their order counts from 0, and each face names the next four.
 */
#include "scene/quad_mesh.hpp"

#include "scene/random_source.hpp"

namespace quadspray {

bool write_points_body(OutputFile& file, std::int32_t face_count, RandomSource& random) noexcept {
    // The largest accepted count, 536870911, gives 2147483644 here, which still fits.
    for (std::int32_t left = kCornersPerFace * face_count; left > 0; --left) {
        // Separate statements keep the draws in x, y, z order.
        const Coordinate x = Coordinate::from_draw(random.next());
        const Coordinate y = Coordinate::from_draw(random.next());
        const Coordinate z = Coordinate::from_draw(random.next());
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
        first_index += kCornersPerFace;
    }
    return true;
}

} // namespace quadspray
