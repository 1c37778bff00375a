// Tests of the numeric core: residues against GMP on every level this
// processor runs, known Mersenne primes, thread and startNext invariance,
// detection of corrupted numbers, rejection of bad parameters, and the
// length/limit tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "KitTestSupport.h"
#include "Modulus.h"

using gwcore::CreateError;
using gwcore::Level;
using gwcore::Modulus;
using gwcore::SquareStatus;

namespace {

struct Number {
    explicit Number(size_t bytes) : p(static_cast<double*>(std::aligned_alloc(64, bytes))) {}
    ~Number() { std::free(p); }
    Number(const Number&) = delete;
    Number& operator=(const Number&) = delete;
    double* p;
};

std::unique_ptr<Modulus> Make(Level level, uint32_t p, uint32_t n, int threads = 1) {
    CreateError err = CreateError::None;
    auto m = Modulus::Create(level, p, n, threads, nullptr, nullptr, &err);
    EXPECT_TRUE(m) << "p=" << p << " n=" << n << " error " << (int)err;
    return m;
}

std::vector<uint32_t> Words(Modulus& m, const Number& x) {
    std::vector<uint32_t> w((m.Exponent() + 31) / 32);
    EXPECT_TRUE(m.ToWords(x.p, w.data(), w.size()));
    return w;
}

// Runs `count` Lucas-Lehmer steps; returns the largest round-off seen.
double RunLucas(Modulus& m, Number& x, uint64_t count, bool startNext = true) {
    SquareStatus st;
    double worst = 0;
    for (uint64_t i = 0; i < count; ++i) {
        m.Square(x.p, x.p, -2, startNext && i + 1 < count, m.DefaultSumTolerance(), st);
        EXPECT_FALSE(st.nonFinite);
        EXPECT_FALSE(st.sumMismatch) << "at squaring " << i;
        if (st.roundoff > worst) worst = st.roundoff;
        if (st.nonFinite || st.sumMismatch) break;
    }
    return worst;
}

// Exponent a little below the limit, odd, at this length and level.
uint32_t NearLimit(Level level, uint32_t n, std::mt19937& rng) {
    uint32_t lim = gwcore::MaxExponent(level, n);
    uint32_t p = lim - rng() % (lim / 200 + 1);
    return p | 1u;
}

struct GmpCase {
    uint32_t length;
    int squarings;
};

// Every odd factor of the lengths, from the smallest to 1M words.
const GmpCase kGmpCases[] = {
    {32, 300},     {48, 300},     {56, 300},     {80, 300},     {112, 300},    {1024, 300},
    {1536, 300},   {2560, 300},   {3584, 300},   {4096, 300},   {12288, 200},  {20480, 200},
    {28672, 200},  {65536, 100},  {98304, 100},  {163840, 60},  {229376, 60},  {1048576, 30},
};

}  // namespace

TEST(GwcoreResidue, MatchesGmpNearTheLimit) {
    std::mt19937 rng(12345);
    auto levels = kittest::RunnableLevels();
    ASSERT_FALSE(levels.empty());
    for (const GmpCase& c : kGmpCases) {
        // One exponent per length, valid on every level.
        uint32_t p = ~0u;
        for (Level lv : levels) p = std::min(p, NearLimit(lv, c.length, rng));
        kittest::GmpLucas ref(p, 4);
        for (int i = 0; i < c.squarings; ++i) ref.Step(-2);
        for (Level lv : levels) {
            SCOPED_TRACE(std::string(kittest::LevelName(lv)) + " n=" + std::to_string(c.length) +
                         " p=" + std::to_string(p));
            auto m = Make(lv, p, c.length);
            ASSERT_TRUE(m);
            Number x(m->NumberBytes());
            m->SetSmall(x.p, 4);
            double worst = RunLucas(*m, x, c.squarings);
            EXPECT_LT(worst, 0.45);
            EXPECT_EQ(Words(*m, x), ref.Words());
        }
    }
}

TEST(GwcoreResidue, MatchesGmpAboveOneMillionWords) {
    std::mt19937 rng(777);
    const uint32_t lengths[] = {1310720, 1835008, 2097152};
    auto levels = kittest::RunnableLevels();
    for (uint32_t n : lengths) {
        uint32_t p = ~0u;
        for (Level lv : levels) p = std::min(p, NearLimit(lv, n, rng));
        const int steps = 8;
        kittest::GmpLucas ref(p, 4);
        // Start from a full-size value so that the few steps matter.
        for (int i = 0; i < 30 + steps; ++i) ref.Step(-2);
        for (Level lv : levels) {
            SCOPED_TRACE(std::string(kittest::LevelName(lv)) + " n=" + std::to_string(n));
            auto m = Make(lv, p, n, 4);
            ASSERT_TRUE(m);
            Number x(m->NumberBytes());
            m->SetSmall(x.p, 4);
            RunLucas(*m, x, 30 + steps);
            EXPECT_EQ(Words(*m, x), ref.Words());
        }
    }
}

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

TEST(GwcoreResidue, SquaringIntoAnotherNumberLeavesTheSourceAlone) {
    for (Level lv : kittest::RunnableLevels())
        for (uint32_t n : {1536u, 20480u, 196608u}) {
            SCOPED_TRACE(std::string(kittest::LevelName(lv)) + " n=" + std::to_string(n));
            uint32_t p = (gwcore::MaxExponent(lv, n) - 1) | 1u;
            auto m = Make(lv, p, n, 2);
            ASSERT_TRUE(m);
            Number a(m->NumberBytes()), b(m->NumberBytes()), c(m->NumberBytes());
            m->SetSmall(a.p, 4);
            RunLucas(*m, a, 30);
            std::memcpy(c.p, a.p, m->NumberBytes());
            SquareStatus st;
            m->Square(a.p, b.p, -2, false, m->DefaultSumTolerance(), st);
            m->Square(c.p, c.p, -2, false, m->DefaultSumTolerance(), st);
            EXPECT_EQ(std::memcmp(a.p, c.p, m->NumberBytes()) == 0, false);
            EXPECT_EQ(Words(*m, b), Words(*m, c));
            kittest::GmpLucas ref(p, 4);
            for (int i = 0; i < 30; ++i) ref.Step(-2);
            EXPECT_EQ(Words(*m, a), ref.Words());
        }
}

// A number left transformed by startNext: its value reads right, it squares
// into itself or into another number, and the source keeps its value.
TEST(GwcoreResidue, TransformedNumberKeepsItsValue) {
    for (Level lv : kittest::RunnableLevels())
        for (uint32_t n : {1536u, 20480u, 196608u})
            for (int threads : {1, 3}) {
                SCOPED_TRACE(std::string(kittest::LevelName(lv)) + " n=" + std::to_string(n) + " threads " +
                             std::to_string(threads));
                uint32_t p = (gwcore::MaxExponent(lv, n) - 1) | 1u;
                auto m = Make(lv, p, n, threads);
                ASSERT_TRUE(m);
                Number a(m->NumberBytes()), b(m->NumberBytes()), c(m->NumberBytes());
                m->SetSmall(a.p, 4);
                SquareStatus st;
                kittest::GmpLucas ref(p, 4);
                for (int i = 0; i < 25; ++i) {
                    m->Square(a.p, a.p, -2, true, m->DefaultSumTolerance(), st);
                    ASSERT_FALSE(st.sumMismatch || st.nonFinite) << i;
                    ref.Step(-2);
                }
                const auto at25 = ref.Words();
                EXPECT_EQ(Words(*m, a), at25);
                std::memcpy(c.p, a.p, m->NumberBytes());
                m->Square(a.p, b.p, -2, true, m->DefaultSumTolerance(), st);
                EXPECT_FALSE(st.sumMismatch || st.nonFinite);
                m->Square(c.p, c.p, -2, false, m->DefaultSumTolerance(), st);
                EXPECT_FALSE(st.sumMismatch || st.nonFinite);
                ref.Step(-2);
                EXPECT_EQ(Words(*m, a), at25);
                EXPECT_EQ(Words(*m, b), ref.Words());
                EXPECT_EQ(Words(*m, c), ref.Words());
                m->Square(b.p, b.p, -2, false, m->DefaultSumTolerance(), st);
                EXPECT_FALSE(st.sumMismatch || st.nonFinite);
                ref.Step(-2);
                EXPECT_EQ(Words(*m, b), ref.Words());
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
    Number x(m->NumberBytes());
    m->SetSmall(x.p, 4);
    double worst = RunLucas(*m, x, iterations);
    EXPECT_LT(worst, 0.45);
    auto w = Words(*m, x);
    EXPECT_EQ(w[1], want) << std::hex << w[1];
}

TEST(GwcoreSlowVector, Exponent39151585) { SlowVector(39151585, 2048 * 1024, 7600, 0x294D16AC); }
TEST(GwcoreSlowVector, Exponent140000001) { SlowVector(140000001, 8192 * 1024, 1600, 0xEC8F25E6); }
