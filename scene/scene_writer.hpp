#pragma once

#include <cstdint>

namespace quadspray {

class OutputFile;
class RandomSource;

// Writes the whole scene: the fixed lines with the points and faces of `face_count` quads in
// their two blocks, the points drawn from `random`. Stops at the first failed write; returns
// whether every line was written. `face_count` must lie in -2^29 .. 2^29 - 1, so that
// 4·face_count fits in a signed 32-bit integer (see quad_mesh.hpp).
bool write_scene(OutputFile& file, std::int32_t face_count, RandomSource& random) noexcept;

// One line of the points block: "( x y z )" at three tabs.
bool write_point_line(OutputFile& file, int x, int y, int z) noexcept;

// One line of the faces block: the quad of the four points from `first_index` on. Point
// indices are never negative.
bool write_face_line(OutputFile& file, std::uint32_t first_index) noexcept;

} // namespace quadspray
