// Shared helpers of the numeric-core tests: which levels this machine runs,
// numbers, and Lucas-Lehmer runs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Modulus.h"
#include "Plan.h"

namespace kittest {

// Finds the instruction levels that both the processor and the operating system support, builds a
// modulus at a level, squares numbers through it and reads the residue back as words. A Number is
// sized from its modulus's NumberBytes, so the modulus comes first, and SetSmall gives the number
// its value before RunLucas. Make reports a failed creation without ending the test, so callers
// check the pointer themselves.
inline bool LevelRuns(gwcore::Level level) {
    __builtin_cpu_init();
    if (level == gwcore::Level::Sse2) return __builtin_cpu_supports("sse2");
    if (!__builtin_cpu_supports("avx")) return false;
    unsigned a, b, c, d;
    __asm__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(1), "c"(0));
    if (!(c & (1u << 27))) return false;  // OSXSAVE
    unsigned lo, hi;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    if ((lo & 6) != 6) return false;  // XMM and YMM state
    if (level == gwcore::Level::Avx) return true;
    if (level == gwcore::Level::Fma3) return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    // 0xE0 covers the opmask and both ZMM parts of XCR0. A value of 0x27 has only the opmask
    // enabled, so the level is refused even on a processor with AVX-512F.
    return __builtin_cpu_supports("avx512f") && (lo & 0xE0) == 0xE0;
}

inline const char* LevelName(gwcore::Level level) {
    static const char* names[] = {"sse2", "avx", "fma3", "avx512"};
    return names[(int)level];
}

inline std::vector<gwcore::Level> RunnableLevels() {
    std::vector<gwcore::Level> out;
    for (int i = 0; i < 4; ++i)
        if (LevelRuns((gwcore::Level)i)) out.push_back((gwcore::Level)i);
    return out;
}

// Owns one aligned buffer. Copying is deleted because two owners would free the same memory.
struct Number {
    explicit Number(size_t bytes) : p(static_cast<double*>(gwcore::AlignedAlloc(bytes))) {}
    ~Number() { gwcore::AlignedFree(p); }
    Number(const Number&) = delete;
    Number& operator=(const Number&) = delete;
    double* p;
};

inline std::unique_ptr<gwcore::Modulus> Make(gwcore::Level level, uint32_t p, uint32_t n, int threads = 1) {
    gwcore::CreateError err = gwcore::CreateError::None;
    auto m = gwcore::Modulus::Create(level, p, n, threads, nullptr, nullptr, &err);
    EXPECT_TRUE(m) << "p=" << p << " n=" << n << " error " << (int)err;
    return m;
}

inline std::vector<uint32_t> Words(gwcore::Modulus& m, const Number& x) {
    // Rounds up to whole words: exponent 4423 needs 139 of them.
    std::vector<uint32_t> w((m.Exponent() + 31) / 32);
    EXPECT_TRUE(m.ToWords(x.p, w.data(), w.size()));
    return w;
}

// Runs `count` Lucas-Lehmer steps; returns the largest round-off seen.
inline double RunLucas(gwcore::Modulus& m, Number& x, uint64_t count, bool startNext = true) {
    gwcore::SquareStatus st;
    double worst = 0;
    for (uint64_t i = 0; i < count; ++i) {
        // The last squaring never asks for startNext, so with count 3 the flags are true, true,
        // false.
        m.Square(x.p, x.p, -2, startNext && i + 1 < count, m.DefaultSumTolerance(), st);
        EXPECT_FALSE(st.nonFinite);
        EXPECT_FALSE(st.sumMismatch) << "at squaring " << i;
        if (st.roundoff > worst) worst = st.roundoff;
        if (st.nonFinite || st.sumMismatch) break;
    }
    return worst;
}

// Lucas-Lehmer from 4 for `iterations` squarings: bits 32 to 63 of the
// residue are `want`, the round-off within bounds.
inline void ExpectResidue(gwcore::Modulus& m, uint32_t iterations, uint32_t want) {
    Number x(m.NumberBytes());
    m.SetSmall(x.p, 4);
    double worst = RunLucas(m, x, iterations);
    EXPECT_LT(worst, 0.45);
    auto w = Words(m, x);
    EXPECT_EQ(w[1], want) << std::hex << w[1];
}

}  // namespace kittest
