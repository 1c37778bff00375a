// Seeds for the write patterns, drawn from the system's random source.
#pragma once

#include <cstdint>
#include <exception>
#include <random>

#include "vrax/platform/Clock.h"

namespace vrax {

// std::random_device throws when the system's source cannot be read; the
// patterns are never read back, so the clock is seed enough then.
inline uint32_t NonDeterministicSeed() {
    try {
        std::random_device source;
        return static_cast<uint32_t>(source());
    } catch (const std::exception&) {
        return static_cast<uint32_t>(platform::MonotonicNs());
    }
}

}  // namespace vrax
