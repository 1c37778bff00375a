// The system's standard pseudo-random generator: one linear congruential
// state per thread, as the engines' markers and test values expect it.
// The C library's rand() follows a different rule and must not stand in.
#pragma once

#include <cstdint>

namespace vrax {

inline constexpr int kCrtRandMax = 32767;

// Seeds the calling thread's generator; other threads are unaffected.
void CrtSrand(uint32_t seed);

// Next value of the calling thread's generator, 0 .. kCrtRandMax.
// A thread that never seeded starts from state 1.
int CrtRand();

}  // namespace vrax
