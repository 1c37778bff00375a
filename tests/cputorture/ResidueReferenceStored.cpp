#include <gtest/gtest.h>

#include "ResidueReference.h"

namespace cputest {

uint32_t ReferenceResidueHigh(uint32_t p, uint32_t iterations) {
    for (const auto& r : kStoredResidues)
        if (r.p == p && r.iterations == iterations) return r.residueHigh;
    ADD_FAILURE() << "no stored residue for " << p << " after " << iterations;
    return 0;
}

}  // namespace cputest
