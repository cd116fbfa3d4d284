#pragma once

#include "scene/quad_mesh.hpp"

#include <cstdint>

namespace quadspray {

struct FaceCount {
    bool in_range;
    std::int32_t value;
};

// Reads the argument as atoi does (leading white space, one optional sign, digits up to the first
// non-digit, no number at all is 0) but reports a value outside kMinFaceCount .. kMaxFaceCount,
// however many digits it has, instead of overflowing.
FaceCount parse_face_count(const char* text) noexcept;

} // namespace quadspray
