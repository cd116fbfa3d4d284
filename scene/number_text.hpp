#pragma once

// Plain decimal text for the numbers of the points and faces blocks, written straight into a
// line buffer. These run several times for every line of the mesh, so they avoid calls and
// variable-length copies: each writes into room the caller has reserved and returns the end.

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quadspray::number_text {

// Room an int text may take, sign included.
constexpr std::size_t kMaxInt = 11;
// Room an index text may take, plus slack so it can be copied as one fixed block.
constexpr std::size_t kIndexBlock = 16;

// Copies a literal without its terminating NUL; a constant size compiles to a few moves.
template <std::size_t N>
inline char* put_literal(char* to, const char (&text)[N]) noexcept {
    std::memcpy(to, text, N - 1);
    return to + N - 1;
}

// The mesh's coordinates are -50..49, so their texts, each with the space that follows it, come
// from a table made at compile time; other values are formatted.
constexpr int kTableLow = -50;
constexpr int kTableHigh = 49;

struct TableText {
    char text[4]; // copied whole; the line grows by `size`
    std::size_t size;
};

constexpr auto kCoordinateTexts = [] {
    std::array<TableText, kTableHigh - kTableLow + 1> texts{};
    for (int value = kTableLow; value <= kTableHigh; ++value) {
        TableText& entry = texts[static_cast<std::size_t>(value - kTableLow)];
        const int magnitude = value < 0 ? -value : value;
        if (value < 0) {
            entry.text[entry.size++] = '-';
        }
        if (magnitude >= 10) {
            entry.text[entry.size++] = static_cast<char>('0' + magnitude / 10);
        }
        entry.text[entry.size++] = static_cast<char>('0' + magnitude % 10);
        entry.text[entry.size++] = ' ';
    }
    return texts;
}();

// `value` and one space; needs kMaxInt + 1 bytes of room.
inline char* put_int_and_space(char* to, int value) noexcept {
    if (value >= kTableLow && value <= kTableHigh) {
        const TableText& entry = kCoordinateTexts[static_cast<std::size_t>(value - kTableLow)];
        std::memcpy(to, entry.text, sizeof entry.text);
        return to + entry.size;
    }
    to = std::to_chars(to, to + kMaxInt, value).ptr;
    *to = ' ';
    return to + 1;
}

// Adds one to the decimal digits [begin, end) in place; returns the new end, one further when
// every digit was a nine. Exact for any length, so it cannot overflow.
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

// `first`, then `separator` and the next number, `count` numbers in all. Each number after the
// first is the one before it plus one, so it is copied and incremented rather than formatted.
// Needs count * (kIndexBlock + SeparatorSize) bytes of room.
template <std::size_t SeparatorSize>
inline char* put_consecutive(char* to, std::uint32_t first, int count,
                             const char (&separator)[SeparatorSize]) noexcept {
    char* number = to;
    to = std::to_chars(to, to + kIndexBlock, first).ptr;
    for (int i = 1; i < count; ++i) {
        const std::size_t length = static_cast<std::size_t>(to - number);
        to = put_literal(to, separator);
        // Overlaps when the number is short: memmove of a fixed size is still a few moves.
        std::memmove(to, number, kIndexBlock);
        number = to;
        to = increment(number, number + length);
    }
    return to;
}

} // namespace quadspray::number_text
