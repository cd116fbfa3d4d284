#pragma once

namespace quadspray {

// One coordinate of a point, from -50 to 49. It can only be made from a draw of the generator,
// so it always holds one of those 100 values, and a writer may take its text from a table of
// them without a check.
class Coordinate {
public:
    static constexpr int kLowest = -50;
    static constexpr unsigned kCount = 100; // so the highest is 49

    // A draw is never negative; the unsigned remainder is the same value without the sign
    // correction a signed one costs on every draw.
    static constexpr Coordinate from_draw(int draw) noexcept {
        return Coordinate(static_cast<unsigned>(draw) % kCount);
    }

    // 0 for the lowest value, kCount - 1 for the highest.
    constexpr unsigned index() const noexcept { return index_; }

private:
    constexpr explicit Coordinate(unsigned index) noexcept : index_(index) {}

    unsigned index_;
};

} // namespace quadspray
