#pragma once

// Unsigned numbers in plain decimal, written from the last digit back so that no count of the
// digits is needed first. Plain code rather than std::to_chars: one library's to_chars builds its
// digit table on the stack on every call, and the face lines format a number each.

#include <array>
#include <cstdint>
#include <cstring>

namespace quadspray {

// "00" "01" ... "99": a number is written two digits at a time, from a table made when compiled.
inline constexpr auto kDigitPairs = [] {
    std::array<char, 200> pairs{};
    for (unsigned value = 0; value < 100; ++value) {
        pairs[2 * value] = static_cast<char>('0' + value / 10);
        pairs[2 * value + 1] = static_cast<char>('0' + value % 10);
    }
    return pairs;
}();

// Writes `value` so that its last digit is just before `end`; returns where its first digit is.
// The divisions are by constants, which the compiler makes multiplications.
inline char* put_decimal_before(char* end, std::uint32_t value) noexcept {
    while (value >= 100) {
        end -= 2;
        std::memcpy(end, &kDigitPairs[2 * (value % 100)], 2);
        value /= 100;
    }
    if (value >= 10) {
        end -= 2;
        std::memcpy(end, &kDigitPairs[2 * value], 2);
    } else {
        *--end = static_cast<char>('0' + value);
    }
    return end;
}

} // namespace quadspray
