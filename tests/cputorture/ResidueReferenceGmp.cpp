#include <gmp.h>
#include <gtest/gtest.h>

#include "ResidueReference.h"

namespace cputest {

uint32_t ReferenceResidueHigh(uint32_t p, uint32_t iterations) {
    mpz_t s, hi;
    mpz_init_set_ui(s, 4);
    mpz_init(hi);
    for (uint32_t j = 0; j < iterations; ++j) {
        mpz_mul(s, s, s);
        mpz_sub_ui(s, s, 2);
        for (int k = 0; k < 2; ++k) {
            mpz_tdiv_q_2exp(hi, s, p);
            mpz_tdiv_r_2exp(s, s, p);
            mpz_add(s, s, hi);
        }
    }
    mpz_t m;
    mpz_init(m);
    mpz_ui_pow_ui(m, 2, p);
    mpz_sub_ui(m, m, 1);
    if (mpz_cmp(s, m) >= 0) mpz_sub(s, s, m);
    mpz_tdiv_q_2exp(s, s, 32);
    const uint32_t high = static_cast<uint32_t>(mpz_get_ui(s) & 0xFFFFFFFFu);
    mpz_clears(s, hi, m, nullptr);
    return high;
}

}  // namespace cputest

namespace {

// What the Windows build uses in place of GMP.
TEST(ResidueReference, StoredResiduesAreGmps) {
    for (const auto& r : cputest::kStoredResidues)
        EXPECT_EQ(cputest::ReferenceResidueHigh(r.p, r.iterations), r.residueHigh) << r.p << " " << r.iterations;
}

}  // namespace
