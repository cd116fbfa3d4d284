#pragma once

// The lines of the scene file, each formatted in the output file's line buffer and written in one
// request. Every line starts with one TAB for each level it is nested, and numbers are plain
// decimal. Each returns false if the line could not be written.

#include "io/output_file.hpp"
#include "scene/coordinate.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quadspray {

// A face is a quad: it names this many points, and every face has points of its own.
constexpr int kCornersPerFace = 4;

// A line of the fixed text: how deep it is nested, and what follows its TABs.
struct FixedLine {
    std::size_t depth;
    std::string_view text;
};

constexpr std::size_t kMaxDepth = 3;

// Whether every line of a table can be written: the tables are checked with it when compiled.
template <std::size_t N>
constexpr bool can_be_written(const FixedLine (&lines)[N]) {
    for (const FixedLine& line : lines) {
        if (line.depth > kMaxDepth || line.depth + line.text.size() >= OutputFile::kLineCapacity) {
            return false;
        }
    }
    return true;
}

bool write_fixed_line(OutputFile& file, const FixedLine& line) noexcept;

// "( x y z )", every coordinate followed by its space, the last one too.
bool write_point_line(OutputFile& file, Coordinate x, Coordinate y, Coordinate z) noexcept;

// The quad of the kCornersPerFace points from `first_index` on: "4 0 0 -1 ( (a) (a+1) ... )".
bool write_face_line(OutputFile& file, std::uint32_t first_index) noexcept;

} // namespace quadspray
