// Noise: seeded random numbers without state, so that a scenario's noise at
// one moment is the same whenever and by whomever it is asked for (the
// camera stand-in and the emulator each evaluate the world on their own).
#ifndef SIM_WORLD_NOISE_H
#define SIM_WORLD_NOISE_H

#include <cstdint>

namespace world {

// Uniform in [0, 1) for the seed and the two coordinates (a frame and a
// pixel, a report slot and a stream).
double uniformNoise(uint32_t seed, uint64_t a, uint64_t b);
// Standard normal (mean 0, deviation 1) for the same.
double gaussianNoise(uint32_t seed, uint64_t a, uint64_t b);

}  // namespace world

#endif
