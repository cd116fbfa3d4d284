/*
 * Builds the expected scene by cutting the empty scene in two places and putting the generated
 * points and faces in the gaps. The points come from std::rand, seeded with the face count, so
 * their values depend on the order of the draws. Each face takes the next four points.
 */
#include "tests/support/reference_scene.hpp"

#include <cstdio>
#include <cstdlib>

namespace quadspray::test {

const char* const kEmptyScene = "header {\n"
                                "\tversion { \"0.62\" }\n"
                                "\tbuild { \"2000.11.19\" }\n"
                                "}\n"
                                "object { \"object01\"\n"
                                "\tmesh {\n"
                                "\t\tname { \"mesh01\" }\n"
                                "\t\tbase {\n"
                                "\t\t\torigin { (0 0 0) }\n"
                                "\t\t}\n"
                                "\t\tmaterial { \" -- default --\" }\n"
                                "\t\tsmoothangle { 45 }\n"
                                "\t\tmateriallist {\n"
                                "\t\t\tmaterialname { \" -- default --\" }\n"
                                "\t\t}\n"
                                "\t\tpoints{\n"
                                "\t\t}\n"
                                "\t\tfaces {\n"
                                "\t\t}\n"
                                "\t}\n"
                                "}\n";

std::string reference_scene(std::int32_t face_count) {
    // The cast wraps a negative count modulo 2 to the 32nd, so -7 seeds with 4294967289.
    std::srand(static_cast<unsigned>(face_count));
    // The bodies go right after the opening lines of their blocks in the empty scene.
    const std::string empty = kEmptyScene;
    const std::string points_open = "\t\tpoints{\n";
    const std::string faces_open = "\t\tfaces {\n";
    // Each cut falls just past the newline of the opening line, so the block's closing brace
    // starts the next piece.
    const std::size_t points_at = empty.find(points_open) + points_open.size();
    const std::size_t faces_at = empty.find(faces_open) + faces_open.size();
    std::string scene = empty.substr(0, points_at);
    char line[160];
    // Widened before multiplying so that a large count cannot overflow. A count of 0 or less
    // leaves both loops unentered, and the pieces join up to the empty scene again.
    const std::int64_t points = std::int64_t{4} * face_count;
    for (std::int64_t i = 0; i < points; ++i) {
        // Three statements fix the order x, y, z; as arguments of one call the draws could happen
        // in any order. Each lies in -50 to 49: a draw of 149 gives 49 - 50 = -1.
        const int x = std::rand() % 100 - 50;
        const int y = std::rand() % 100 - 50;
        const int z = std::rand() % 100 - 50;
        std::snprintf(line, sizeof line, "\t\t\t( %d %d %d )\n", x, y, z);
        scene += line;
    }
    scene += empty.substr(points_at, faces_at - points_at);
    // The step of 4 makes a the face's first point: the second face has a = 4 and lists 4, 5, 6
    // and 7.
    for (std::int64_t a = 0; a < points; a += 4) {
        std::snprintf(line, sizeof line, "\t\t\t4 0 0 -1 ( (%lld) (%lld) (%lld) (%lld) )\n",
                      static_cast<long long>(a), static_cast<long long>(a + 1),
                      static_cast<long long>(a + 2), static_cast<long long>(a + 3));
        scene += line;
    }
    scene += empty.substr(faces_at);
    return scene;
}

} // namespace quadspray::test
