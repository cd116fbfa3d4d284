#pragma once

#include <cstdint>

namespace quadspray {

// Counts whose point count 4·N, and so every point index, fits in a signed 32-bit integer.
constexpr std::int32_t kMinFaceCount = -(std::int32_t{1} << 29);
constexpr std::int32_t kMaxFaceCount = (std::int32_t{1} << 29) - 1;

struct FaceCount {
    bool in_range;
    std::int32_t value;
};

// Reads the argument as atoi does (leading white space, one optional sign, digits up to the first
// non-digit, no number at all is 0) but reports a value outside the accepted range, however
// many digits it has, instead of overflowing.
FaceCount parse_face_count(const char* text) noexcept;

} // namespace quadspray
