// Bits 32 to 63 of s(iterations) mod 2^p - 1 (s0 = 4, add-in -2): from GMP
// where it exists (Linux), else from residues GMP gave, kept here.
#pragma once

#include <cstdint>

namespace cputest {

struct StoredResidue {
    uint32_t p, iterations, residueHigh;
};

inline constexpr StoredResidue kStoredResidues[] = {{60013, 2000, 0x577277CF}};

uint32_t ReferenceResidueHigh(uint32_t p, uint32_t iterations);

}  // namespace cputest
