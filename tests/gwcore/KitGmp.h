// The GMP Lucas-Lehmer reference of the numeric-core tests (GMP exists for
// the Linux build only).
#pragma once

#include <gmp.h>

#include <cstdint>
#include <vector>

namespace kittest {

// s(k+1) = s(k)^2 + addIn mod 2^p - 1, starting from `start`, as 32-bit words.
class GmpLucas {
public:
    GmpLucas(uint32_t p, long start) : p_(p) {
        mpz_inits(s_, t_, m_, nullptr);
        mpz_set_si(s_, start);
        mpz_ui_pow_ui(m_, 2, p);
        mpz_sub_ui(m_, m_, 1);
        mpz_mod(s_, s_, m_);
    }
    ~GmpLucas() { mpz_clears(s_, t_, m_, nullptr); }
    void Step(long addIn) {
        mpz_mul(t_, s_, s_);
        if (addIn >= 0) mpz_add_ui(t_, t_, (unsigned long)addIn);
        else mpz_sub_ui(t_, t_, (unsigned long)-addIn);
        // fold: t = (t mod 2^p) + (t >> p), twice, then a final compare
        mpz_tdiv_q_2exp(s_, t_, p_);
        mpz_tdiv_r_2exp(t_, t_, p_);
        mpz_add(s_, s_, t_);
        if (mpz_sgn(s_) < 0) mpz_add(s_, s_, m_);
        mpz_tdiv_q_2exp(t_, s_, p_);
        mpz_tdiv_r_2exp(s_, s_, p_);
        mpz_add(s_, s_, t_);
        if (mpz_cmp(s_, m_) >= 0) mpz_sub(s_, s_, m_);
    }
    std::vector<uint32_t> Words() const {
        std::vector<uint32_t> w((p_ + 31) / 32, 0);
        size_t n = 0;
        mpz_export(w.data(), &n, -1, 4, 0, 0, s_);
        return w;
    }
private:
    uint32_t p_;
    mpz_t s_, t_, m_;
};

}  // namespace kittest
