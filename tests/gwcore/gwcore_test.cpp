// Tests of the numeric core: known Mersenne primes on every level this
// processor runs, thread and startNext invariance, detection of corrupted
// numbers, rejection of bad parameters, and the length/limit tables. The
// residues against GMP are in gwcore_gmp_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "KitTestSupport.h"
#include "Modulus.h"

using gwcore::CreateError;
using gwcore::Level;
using gwcore::Modulus;
using gwcore::SquareStatus;
using kittest::Make;
using kittest::Number;
using kittest::RunLucas;
using kittest::Words;

TEST(GwcoreResidue, KnownMersennePrimesEndInZero) {
    struct Case {
        uint32_t p;
        bool prime;
    };
    const Case cases[] = {{4423, true}, {4421, false}, {9689, true}, {9697, false}, {86243, true}, {216091, true}};
    auto levels = kittest::RunnableLevels();
    for (const Case& c : cases) {
        // The large ones on the fastest level only: they take seconds each.
        for (Level lv : levels) {
            if (c.p > 20000 && lv != levels.back()) continue;
            SCOPED_TRACE(std::string(kittest::LevelName(lv)) + " p=" + std::to_string(c.p));
            uint32_t n = gwcore::LengthFor(lv, c.p);
            auto m = Make(lv, c.p, n);
            ASSERT_TRUE(m);
            Number x(m->NumberBytes());
            m->SetSmall(x.p, 4);
            RunLucas(*m, x, c.p - 2);
            auto w = Words(*m, x);
            bool zero = std::all_of(w.begin(), w.end(), [](uint32_t v) { return v == 0; });
            EXPECT_EQ(zero, c.prime);
        }
    }
}

TEST(GwcoreThreads, ThreadsAndStartNextGiveIdenticalResults) {
    struct Case {
        uint32_t length;
        int squarings;
    };
    const Case cases[] = {{4096, 200}, {49152, 100}, {458752, 40}};
    for (Level lv : kittest::RunnableLevels())
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kittest::LevelName(lv)) + " n=" + std::to_string(c.length));
            uint32_t p = (gwcore::MaxExponent(lv, c.length) - 1) | 1u;
            std::vector<uint32_t> first;
            double firstErr = -1;
            struct Run {
                int threads;
                bool startNext;
            };
            for (Run r : {Run{1, true}, Run{2, true}, Run{4, true}, Run{1, false}, Run{3, false}}) {
                auto m = Make(lv, p, c.length, r.threads);
                ASSERT_TRUE(m);
                Number x(m->NumberBytes());
                m->SetSmall(x.p, 4);
                double err = RunLucas(*m, x, c.squarings, r.startNext);
                auto w = Words(*m, x);
                if (first.empty()) {
                    first = w;
                    firstErr = err;
                } else {
                    EXPECT_EQ(w, first) << r.threads << " threads";
                    EXPECT_EQ(err, firstErr) << r.threads << " threads";
                }
            }
        }
}

TEST(GwcoreThreads, HelperCallbackSeesEveryHelperStartAndEnd) {
    struct Log {
        std::atomic<int> started{0}, ended{0}, badNumber{0};
    } log;
    auto cb = [](int helper, int action, void* data) {
        auto* l = static_cast<Log*>(data);
        if (helper < 1 || helper > 3) l->badNumber++;
        (action == 0 ? l->started : l->ended)++;
    };
    Level lv = kittest::RunnableLevels().back();
    {
        CreateError err;
        auto m = Modulus::Create(lv, 80000, 4096, 4, cb, &log, &err);
        ASSERT_TRUE(m);
        Number x(m->NumberBytes());
        m->SetSmall(x.p, 4);
        RunLucas(*m, x, 10);
    }
    EXPECT_EQ(log.started.load(), 3);
    EXPECT_EQ(log.ended.load(), 3);
    EXPECT_EQ(log.badNumber.load(), 0);
}

TEST(GwcoreErrors, CorruptedNumberIsDetected) {
    enum Kind { kNaN, kScaled, kInfinity };
    for (Level lv : kittest::RunnableLevels())
        for (uint32_t n : {4096u, 65536u})
            for (Kind kind : {kNaN, kScaled, kInfinity})
                for (bool transformed : {false, true}) {
                    SCOPED_TRACE(std::string(kittest::LevelName(lv)) + " n=" + std::to_string(n) + " kind " +
                                 std::to_string(kind) + (transformed ? " transformed" : ""));
                    uint32_t p = (gwcore::MaxExponent(lv, n) - 1) | 1u;
                    auto m = Make(lv, p, n);
                    ASSERT_TRUE(m);
                    Number x(m->NumberBytes());
                    m->SetSmall(x.p, 4);
                    RunLucas(*m, x, 40);
                    if (transformed) {
                        SquareStatus st;
                        m->Square(x.p, x.p, -2, true, m->DefaultSumTolerance(), st);
                        ASSERT_FALSE(st.sumMismatch || st.nonFinite);
                    }
                    size_t count = 0;
                    double* raw = m->RawData(x.p, &count);
                    ASSERT_GE(count, n);
                    // A word in the middle that holds data (rows may end in
                    // padding, which stays zero).
                    size_t at = count / 3;
                    while (at < count && raw[at] == 0) ++at;
                    ASSERT_LT(at, count);
                    double& word = raw[at];
                    word = kind == kNaN ? NAN : kind == kInfinity ? INFINITY : word * 1e6 + 1e6;
                    SquareStatus st;
                    m->Square(x.p, x.p, -2, false, m->DefaultSumTolerance(), st);
                    EXPECT_TRUE(st.nonFinite || st.sumMismatch || st.roundoff > 0.45) << "roundoff " << st.roundoff;
                    // The stored sum of the digits (or of the transformed
                    // data's bits) no longer matches.
                    EXPECT_TRUE(st.sumMismatch);
                    if (kind != kScaled) {
                        EXPECT_TRUE(st.nonFinite);
                        std::vector<uint32_t> w((p + 31) / 32);
                        EXPECT_FALSE(m->ToWords(x.p, w.data(), w.size()));
                    }
                }
}

TEST(GwcoreErrors, HealthyDataPassesTheSumCheck) {
    // A random full-size start, squared without the add-in.
    Level lv = kittest::RunnableLevels().back();
    for (uint32_t n : {1024u, 20480u, 262144u}) {
        uint32_t p = (gwcore::MaxExponent(lv, n) - 1) | 1u;
        auto m = Make(lv, p, n);
        ASSERT_TRUE(m);
        Number x(m->NumberBytes());
        m->SetSmall(x.p, 3);
        SquareStatus st;
        for (int i = 0; i < 50; ++i) {
            m->Square(x.p, x.p, 0, true, m->DefaultSumTolerance(), st);
            ASSERT_FALSE(st.sumMismatch) << "n=" << n << " step " << i;
            ASSERT_FALSE(st.nonFinite);
        }
    }
}

TEST(GwcoreErrors, BadParametersFailCleanly) {
    struct Case {
        uint32_t p, n;
        int threads;
        CreateError want;
    };
    const Case cases[] = {
        {80000, 4097, 1, CreateError::BadLength},      {80000, 0, 1, CreateError::BadLength},
        {80000, 9 * 512, 1, CreateError::BadLength},   {80000, 16, 1, CreateError::BadLength},
        {500000, 4096, 1, CreateError::BadExponent},   {100, 4096, 1, CreateError::BadExponent},
        {0, 4096, 1, CreateError::BadExponent},        {80000, 4096, 0, CreateError::BadThreads},
        {80000, 4096, -3, CreateError::BadThreads},    {80000, 4096, 100000, CreateError::BadThreads},
        {80000, 0xFFFFFFFFu, 1, CreateError::BadLength},
    };
    for (const Case& c : cases) {
        CreateError err = CreateError::None;
        auto m = Modulus::Create(Level::Sse2, c.p, c.n, c.threads, nullptr, nullptr, &err);
        EXPECT_FALSE(m);
        EXPECT_EQ(err, c.want) << "p=" << c.p << " n=" << c.n << " threads=" << c.threads;
    }
}

TEST(GwcoreTables, LengthsAndLimitsCoverTheEngine) {
    const auto& lens = gwcore::SupportedLengths();
    ASSERT_FALSE(lens.empty());
    EXPECT_EQ(lens.front(), 32u);
    EXPECT_GE(lens.back(), 57344u * 1024);
    for (size_t i = 1; i < lens.size(); ++i) ASSERT_LT(lens[i - 1], lens[i]);
    for (uint32_t n : lens) {
        uint32_t m = n;
        while (m % 2 == 0) m /= 2;
        EXPECT_TRUE(m == 1 || m == 3 || m == 5 || m == 7) << n;
    }
    for (int lvi = 0; lvi < 4; ++lvi) {
        Level lv = (Level)lvi;
        for (size_t i = 1; i < lens.size(); ++i)
            EXPECT_GE(gwcore::MaxExponent(lv, lens[i]), gwcore::MaxExponent(lv, lens[i - 1]));
        EXPECT_GE(gwcore::MaxExponent(lv, 4096), 83839u);
        EXPECT_GE(gwcore::MaxExponent(lv, 2048 * 1024), 39151585u);
        EXPECT_GE(gwcore::MaxExponent(lv, 8192 * 1024), 140000001u);
        EXPECT_EQ(gwcore::MaxExponent(lv, 4095), 0u);
        for (uint32_t p : {15169u, 83839u, 39151585u, 140000001u, 900000001u}) {
            uint32_t n = gwcore::LengthFor(lv, p);
            ASSERT_NE(n, 0u) << p;
            EXPECT_GE(gwcore::MaxExponent(lv, n), p);
            // The smallest such length.
            auto it = std::find(lens.begin(), lens.end(), n);
            if (it != lens.begin()) {
                EXPECT_LT(gwcore::MaxExponent(lv, *(it - 1)), p);
            }
            if (n * 2ull <= lens.back()) {
                EXPECT_GE(gwcore::LengthFor(lv, p, n * 2), n * 2);
            }
        }
    }
}

// Bits 32 to 63 of s(iterations), s0 = 4, add-in -2.
void SlowVector(uint32_t p, uint32_t n, uint32_t iterations, uint32_t want) {
    Level lv = kittest::RunnableLevels().back();
    auto m = Make(lv, p, n, 8);
    ASSERT_TRUE(m);
    kittest::ExpectResidue(*m, iterations, want);
}

TEST(GwcoreSlowVector, Exponent39151585) { SlowVector(39151585, 2048 * 1024, 7600, 0x294D16AC); }
TEST(GwcoreSlowVector, Exponent140000001) { SlowVector(140000001, 8192 * 1024, 1600, 0xEC8F25E6); }
