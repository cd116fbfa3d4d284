#pragma once

#include <cstdint>
#include <string>

namespace quadspray::test {

// The file quadspray must write for `face_count`, built here independently with printf-style
// formatting and the same C library generator. Reseeds std::rand.
std::string reference_scene(std::int32_t face_count);

// The file for a count of 0 or less, byte for byte.
extern const char* const kEmptyScene;

} // namespace quadspray::test
