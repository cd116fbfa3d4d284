#pragma once

// The lines of the scene file, each formatted in the output file's line buffer and written in one
// request. Every line starts with one TAB for each level it is nested, and numbers are plain
// decimal. Each returns false if the line could not be written.

#include "io/output_file.hpp"
#include "scene/coordinate.hpp"
#include "scene/decimal.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// The point and face lines, five a face, are written here in the header, so that the mesh's
// loops compile them in place with every compiler, without optimisation across files.
namespace line_text {

// Copies a literal without its terminating NUL; a constant size compiles to a few moves.
template <std::size_t N>
inline char* put_literal(char* to, const char (&text)[N]) noexcept {
    std::memcpy(to, text, N - 1);
    return to + N - 1;
}

// Each coordinate's text with the space that follows it, made when compiled: a point line is
// three copies from this table, with nothing formatted.
struct CoordinateText {
    char bytes[4]; // copied whole; the line grows by `size`
    std::size_t size;
};
static_assert(Coordinate::kLowest > -100 && Coordinate::kLowest + int{Coordinate::kCount} <= 100,
              "two digits and a sign at most");

inline constexpr auto kCoordinateTexts = [] {
    std::array<CoordinateText, Coordinate::kCount> texts{};
    for (unsigned index = 0; index < Coordinate::kCount; ++index) {
        CoordinateText& entry = texts[index];
        const int value = Coordinate::kLowest + static_cast<int>(index);
        const int magnitude = value < 0 ? -value : value;
        if (value < 0) {
            entry.bytes[entry.size++] = '-';
        }
        if (magnitude >= 10) {
            entry.bytes[entry.size++] = static_cast<char>('0' + magnitude / 10);
        }
        entry.bytes[entry.size++] = static_cast<char>('0' + magnitude % 10);
        entry.bytes[entry.size++] = ' ';
    }
    return texts;
}();

inline char* put_coordinate_and_space(char* to, Coordinate coordinate) noexcept {
    const CoordinateText& entry = kCoordinateTexts[coordinate.index()];
    std::memcpy(to, entry.bytes, sizeof entry.bytes);
    return to + entry.size;
}

// Room a point index takes, at most ten digits, with slack so it is copied as one fixed block.
inline constexpr std::size_t kIndexBlock = 16;

// Adds one to the decimal digits [begin, end) in place; returns the new end, one further when
// every digit was a nine.
inline char* increment(char* begin, char* end) noexcept {
    for (char* digit = end; digit != begin;) {
        --digit;
        if (*digit != '9') {
            ++*digit;
            return end;
        }
        *digit = '0';
    }
    *begin = '1';
    *end = '0';
    return end + 1;
}

// `first`, then `separator` and the next index, kCornersPerFace indices in all. Each after the
// first is the one before it plus one, so it is copied and incremented rather than formatted.
template <std::size_t SeparatorSize>
inline char* put_corner_indices(char* to, std::uint32_t first,
                                const char (&separator)[SeparatorSize]) noexcept {
    // The first is written at the end of its block, where it ends without a count of its
    // digits, and moved to the front in one fixed-size move.
    char* const block_end = to + kIndexBlock;
    const char* const digits = put_decimal_before(block_end, first);
    std::memmove(to, digits, kIndexBlock);
    char* number = to;
    to += block_end - digits;
    for (int corner = 1; corner < kCornersPerFace; ++corner) {
        const std::size_t length = static_cast<std::size_t>(to - number);
        to = put_literal(to, separator);
        // Overlaps when the number is short: memmove of a fixed size is still a few moves.
        std::memmove(to, number, kIndexBlock);
        number = to;
        to = increment(number, number + length);
    }
    return to;
}

} // namespace line_text

// "( x y z )", every coordinate followed by its space, the last one too.
inline bool write_point_line(OutputFile& file, Coordinate x, Coordinate y, Coordinate z) noexcept {
    static constexpr char kOpen[] = "\t\t\t( ";
    static constexpr char kClose[] = ")";
    static_assert(sizeof kOpen + 3 * sizeof(line_text::CoordinateText::bytes) + sizeof kClose <
                  OutputFile::kLineCapacity);

    char* to = line_text::put_literal(file.line(), kOpen);
    to = line_text::put_coordinate_and_space(to, x);
    to = line_text::put_coordinate_and_space(to, y);
    to = line_text::put_coordinate_and_space(to, z);
    return file.end_line(line_text::put_literal(to, kClose));
}

// The quad of the kCornersPerFace points from `first_index` on: "4 0 0 -1 ( (a) (a+1) ... )".
inline bool write_face_line(OutputFile& file, std::uint32_t first_index) noexcept {
    // The corner count, no flags, the default material, no normal; then the corners' points.
    static constexpr char kOpen[] = "\t\t\t4 0 0 -1 ( (";
    static constexpr char kSeparator[] = ") (";
    static constexpr char kClose[] = ") )";
    static_assert(kOpen[kMaxDepth] - '0' == kCornersPerFace, "the line names its corner count");
    static_assert(sizeof kOpen + kCornersPerFace * (line_text::kIndexBlock + sizeof kSeparator) +
                      sizeof kClose <
                  OutputFile::kLineCapacity);

    char* to = line_text::put_literal(file.line(), kOpen);
    to = line_text::put_corner_indices(to, first_index, kSeparator);
    return file.end_line(line_text::put_literal(to, kClose));
}

} // namespace quadspray
