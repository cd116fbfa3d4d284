// The face and point lines of the product's own line writers, for lines that no whole file of
// bounded size reaches: .ci/check-arches runs this natively and under qemu-user and compares the
// bytes. A face index has up to ten digits, and a file whose indices reach nine is gigabytes.
//
//   line_probe FILE FIRST_INDEX...
// writes to FILE a face line for each FIRST_INDEX, in the order given, and then one point line
// for each draw d from 0 to 99, of the draws d, d + 33 and d + 67: every coordinate in every
// place. Exits with 0 when all was written, 1 when it was not, 2 for a wrong command line.

#include "io/output_file.hpp"
#include "scene/coordinate.hpp"
#include "scene/line_writers.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// A decimal number of at most 32 bits and nothing else, or false.
bool read_index(const char* text, std::uint32_t& index) {
    if (*text < '0' || *text > '9') {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || value > UINT32_MAX) {
        return false;
    }
    index = static_cast<std::uint32_t>(value);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: line_probe FILE FIRST_INDEX...\n", stderr);
        return 2;
    }
    quadspray::OutputFile file(argv[1]);
    if (!file.is_open()) {
        std::perror(argv[1]);
        return 1;
    }
    for (int arg = 2; arg < argc; ++arg) {
        std::uint32_t index = 0;
        if (!read_index(argv[arg], index)) {
            std::fprintf(stderr, "line_probe: not a face index: %s\n", argv[arg]);
            return 2;
        }
        if (!quadspray::write_face_line(file, index)) {
            std::perror(argv[1]);
            return 1;
        }
    }
    for (int draw = 0; draw < 100; ++draw) {
        if (!quadspray::write_point_line(file, quadspray::Coordinate::from_draw(draw),
                                         quadspray::Coordinate::from_draw(draw + 33),
                                         quadspray::Coordinate::from_draw(draw + 67))) {
            std::perror(argv[1]);
            return 1;
        }
    }
    if (!file.close()) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
