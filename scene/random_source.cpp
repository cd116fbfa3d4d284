#include "scene/random_source.hpp"

namespace quadspray {

RandomSource::RandomSource(unsigned seed) noexcept {
#if QUADSPRAY_PRIVATE_RANDOM_STATE
    // Seeds as srand does, its warm-up included; cannot fail with a state buffer of this size.
    ::initstate_r(seed, state_, kStateBytes, &data_);
#else
    std::srand(seed);
#endif
}

} // namespace quadspray
