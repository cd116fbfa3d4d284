#include "driver/face_count.hpp"

#include <cstdlib>

namespace quadspray {

FaceCount parse_face_count(const char* text) noexcept {
    // Past the range of long, strtol saturates to LONG_MIN or LONG_MAX, both far outside ours, so
    // the range check alone refuses every count too large to read.
    const long value = std::strtol(text, nullptr, 10);
    if (value < kMinFaceCount || value > kMaxFaceCount) {
        return {false, 0};
    }
    return {true, static_cast<std::int32_t>(value)};
}

} // namespace quadspray
