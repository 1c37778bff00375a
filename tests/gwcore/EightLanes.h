// The avx512 level's squaring built on 256-bit halves (eight_lanes.cpp).
#pragma once

#include <cstdint>

#include "Modulus.h"

namespace kittest {

// Needs FMA3; null when out of memory. The caller owns the result.
gwcore::Modulus* NewEightLanes(uint32_t p, uint32_t n, int threads);

}  // namespace kittest
