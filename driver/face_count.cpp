#include "driver/face_count.hpp"

#include <cerrno>
#include <cstdlib>

namespace quadspray {

FaceCount parse_face_count(const char* text) noexcept {
    errno = 0;
    const long value = std::strtol(text, nullptr, 10);
    if (errno == ERANGE || value < kMinFaceCount || value > kMaxFaceCount) {
        return {false, 0};
    }
    return {true, static_cast<std::int32_t>(value)};
}

} // namespace quadspray
