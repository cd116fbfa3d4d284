/*
 * Turns a command line into mess.an8 and an exit status. The count is checked before the file is
 * opened, because opening truncates it and a refused command must leave an older file intact. The
 * accepted count then both seeds the generator and sizes the scene.
 */
#include "driver/run.hpp"

#include "driver/face_count.hpp"
#include "driver/report.hpp"
#include "io/output_file.hpp"
#include "scene/random_source.hpp"
#include "scene/scene_writer.hpp"

namespace quadspray {

namespace {

constexpr const char* kOutputPath = "mess.an8";

} // namespace

int run(int argc, const char* const* argv) noexcept {
    if (argc != 2) {
        // "nuber" is kept on purpose: users' scripts match this line as it has always been.
        report("Usage: quadspray <nuber of faces>");
        return kExitUsage;
    }

    const FaceCount faces = parse_face_count(argv[1]);
    if (!faces.in_range) {
        report("Face count out of range");
        return kExitUsage;
    }

    RandomSource random(static_cast<unsigned>(faces.value));

    OutputFile file(kOutputPath);
    if (!file.is_open()) {
        report("Unable to create mess.an8");
        return kExitFileError;
    }

    const bool written = write_scene(file, faces.value, random);
    // Called on its own line because the || below would skip it after a failed write.
    const bool closed = file.close();
    if (!written || !closed) {
        report("Unable to write mess.an8");
        return kExitFileError;
    }
    return kExitSuccess;
}

} // namespace quadspray
