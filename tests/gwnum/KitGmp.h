// The GMP Lucas-Lehmer reference of the kit's API tests (GMP exists for the
// Linux build only).
#pragma once

#include <gmp.h>

#include <cstdint>
#include <vector>

// s(iterations) of the Lucas-Lehmer rule mod 2^p - 1, as (p + 31) / 32 words.
inline std::vector<uint32_t> GmpLucasResidue(uint32_t p, uint32_t iterations) {
    mpz_t s, m, hi;
    mpz_inits(s, m, hi, nullptr);
    mpz_set_ui(s, 4);
    mpz_ui_pow_ui(m, 2, p);
    mpz_sub_ui(m, m, 1);
    for (uint32_t i = 0; i < iterations; ++i) {
        mpz_mul(s, s, s);
        mpz_sub_ui(s, s, 2);
        // Fold the high part onto the low part: 2^p == 1.
        while (mpz_sizeinbase(s, 2) > p) {
            mpz_tdiv_q_2exp(hi, s, p);
            mpz_tdiv_r_2exp(s, s, p);
            mpz_add(s, s, hi);
        }
        if (mpz_sgn(s) < 0) mpz_add(s, s, m);
        if (mpz_cmp(s, m) == 0) mpz_set_ui(s, 0);
    }
    std::vector<uint32_t> words((p + 31) / 32, 0);
    mpz_export(words.data(), nullptr, -1, 4, 0, 0, s);
    mpz_clears(s, m, hi, nullptr);
    return words;
}
