#pragma once

#include <cstdint>
#include <cstdlib>

// glibc's rand() takes and releases a lock around every draw and goes through two wrappers to
// reach random_r. A run has one thread and one generator, so on glibc a private state of the
// same kind is drawn with random_r directly: the same sequence at about two thirds the cost.
#if defined(__GLIBC__) && defined(__USE_MISC)
#define QUADSPRAY_PRIVATE_RANDOM_STATE 1
#else
#define QUADSPRAY_PRIVATE_RANDOM_STATE 0
#endif

namespace quadspray {

// The C library's pseudo-random generator as srand(seed) leaves it: next() gives the values
// rand() would give, in the same order. Where the C library is not glibc it is srand and rand
// themselves, so there is only ever one of these in a run.
class RandomSource {
public:
    explicit RandomSource(unsigned seed) noexcept;

    RandomSource(const RandomSource&) = delete;
    RandomSource& operator=(const RandomSource&) = delete;

    // Never negative, like rand().
    int next() noexcept {
#if QUADSPRAY_PRIVATE_RANDOM_STATE
        std::int32_t value;
        ::random_r(&data_, &value);
        return value;
#else
        return std::rand();
#endif
    }

private:
#if QUADSPRAY_PRIVATE_RANDOM_STATE
    // The size of glibc's own state for rand(), which picks the same generator: degree 31.
    static constexpr std::size_t kStateBytes = 128;

    // initstate_r reads the previous state pointer, so this must start zeroed.
    random_data data_{};
    alignas(std::int32_t) char state_[kStateBytes];
#endif
};

} // namespace quadspray
