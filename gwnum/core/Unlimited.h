// For the limit sweep only: a modulus at any exponent the digits can hold,
// past the committed limit of the length.
#pragma once

#include "Modulus.h"

namespace gwcore {

std::unique_ptr<Modulus> CreateUnlimited(Level level, uint32_t p, uint32_t length, int threads, CreateError* error);

}  // namespace gwcore
