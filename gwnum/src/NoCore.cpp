// Compiled only while the numeric core is absent from the tree: every
// length query answers "none" and gwsetup refuses, so programs that link the
// kit still build and run.
#include "core/Modulus.h"

namespace gwcore {

const std::vector<uint32_t>& SupportedLengths() {
    static const std::vector<uint32_t> none;
    return none;
}

uint32_t MaxExponent(Level, uint32_t) { return 0; }

uint32_t LengthFor(Level, uint32_t, uint32_t) { return 0; }

std::unique_ptr<Modulus> Modulus::Create(Level, uint32_t, uint32_t, int, HelperCallback, void*,
                                         CreateError* error) {
    if (error) *error = CreateError::BadLength;
    return nullptr;
}

}  // namespace gwcore
