#include "Noise.h"

#include <cmath>

namespace world {

namespace {

// The splitmix64 finaliser: every input bit reaches every output bit.
uint64_t mixed(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

double unit(uint64_t bits) { return static_cast<double>(bits >> 11) * 0x1.0p-53; }

}  // namespace

double uniformNoise(uint32_t seed, uint64_t a, uint64_t b) {
    return unit(mixed(mixed(mixed(seed) ^ a) ^ b));
}

double gaussianNoise(uint32_t seed, uint64_t a, uint64_t b) {
    // Box-Muller on two uniforms of the same coordinates.
    const uint64_t base = mixed(mixed(mixed(seed) ^ a) ^ b);
    const double u1 = 1.0 - unit(mixed(base ^ 1));  // (0, 1]: its logarithm is finite
    const double u2 = unit(mixed(base ^ 2));
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * 3.14159265358979323846 * u2);
}

}  // namespace world
