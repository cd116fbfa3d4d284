#pragma once

#include <cstdint>

namespace quadspray {

class OutputFile;
class RandomSource;

// Both bodies count in signed 32-bit integers: `face_count` must lie in -2^29 .. 2^29 - 1, where
// 4·face_count and every point index fit. The driver refuses every other count.

// The points block: 4·face_count points, each coordinate a fresh draw of `random` mapped to
// -50..49, drawn in file order just before its line is written. Nothing for a count <= 0.
bool write_points_body(OutputFile& file, std::int32_t face_count, RandomSource& random) noexcept;

// The faces block: face k joins points 4k..4k+3, so no two faces share a point. Draws nothing.
bool write_faces_body(OutputFile& file, std::int32_t face_count) noexcept;

} // namespace quadspray
