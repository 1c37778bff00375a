// The built-in self-test table: 488 Lucas-Lehmer tests, from the largest
// exponent to the smallest, each with the bits 32 to 63 of its residue.
#pragma once

#include <cstdint>

namespace vrax {

struct SelfTestRow {
    uint32_t exponent;
    uint32_t iterations;
    uint32_t residueHigh;
};

inline constexpr uint32_t kSelfTestRows = 488;

extern const SelfTestRow SelfTestTable[kSelfTestRows];
// Rows whose residue has been computed and confirmed. While the table is
// being completed, a test on another row loads the processor but is not
// judged, so that no error is counted that cannot be proved.
extern const bool SelfTestRowConfirmed[kSelfTestRows];

// The plan the table was computed from: exponents and squaring counts of
// every row. The residues come from tools/selftest-gen.
uint32_t SelfTestPlanExponent(uint32_t row);
uint32_t SelfTestPlanIterations(uint32_t row);

}  // namespace vrax
