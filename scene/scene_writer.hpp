#pragma once

#include <cstdint>

namespace quadspray {

class OutputFile;
class RandomSource;

// Writes the whole scene: the fixed text, with the points and faces of `face_count` quads in
// their two blocks, the points drawn from `random`. `face_count` lies in kMinFaceCount ..
// kMaxFaceCount (quad_mesh.hpp). Stops at the first line that cannot be written; returns whether
// every line was written.
bool write_scene(OutputFile& file, std::int32_t face_count, RandomSource& random) noexcept;

} // namespace quadspray
