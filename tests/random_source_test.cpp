// The generator a run draws from gives exactly what the C library's rand() gives after
// srand(seed): the files are only reproducible if the two never part.

#include "scene/random_source.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <vector>

namespace quadspray {
namespace {

std::vector<int> rand_after_srand(unsigned seed, std::size_t count) {
    std::srand(seed);
    std::vector<int> values(count);
    for (int& value : values) {
        value = std::rand();
    }
    return values;
}

TEST(RandomSource, DrawsWhatRandDrawsAfterSrand) {
    // Far past the seeding's warm-up, and through the whole 31-word state thousands of times.
    constexpr std::size_t kDraws = 200000;
    const unsigned seeds[] = {
        0u,
        1u,
        2u,
        12345u,
        (1u << 29) - 1u,                   // the largest face count
        static_cast<unsigned>(-(1 << 29)), // the smallest
        static_cast<unsigned>(-7),
        UINT_MAX,
    };
    for (const unsigned seed : seeds) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // The reference first: where the source is rand() itself, the two must not interleave.
        const std::vector<int> expected = rand_after_srand(seed, kDraws);
        RandomSource random(seed);
        for (std::size_t i = 0; i < kDraws; ++i) {
            ASSERT_EQ(random.next(), expected[i]) << "draw " << i;
        }
    }
}

} // namespace
} // namespace quadspray
