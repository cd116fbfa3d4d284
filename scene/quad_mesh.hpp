#pragma once

#include "scene/line_writers.hpp"

#include <cstdint>
#include <limits>

namespace quadspray {

class OutputFile;
class RandomSource;

// The face counts the mesh can be written for: those whose point count, and so every point
// index, fits in a signed 32-bit integer, -2^29 .. 2^29 - 1. A count of 0 or less has no points
// and no faces.
constexpr std::int32_t kMinFaceCount = std::numeric_limits<std::int32_t>::min() / kCornersPerFace;
constexpr std::int32_t kMaxFaceCount = std::numeric_limits<std::int32_t>::max() / kCornersPerFace;

// The points block: kCornersPerFace points a face, each coordinate a fresh draw of `random`,
// drawn in file order just before its line is written. Stops at the first line that cannot be
// written and returns false.
bool write_points_body(OutputFile& file, std::int32_t face_count, RandomSource& random) noexcept;

// The faces block: face k joins points 4k .. 4k+3, so no two faces share a point. Draws nothing.
bool write_faces_body(OutputFile& file, std::int32_t face_count) noexcept;

} // namespace quadspray
