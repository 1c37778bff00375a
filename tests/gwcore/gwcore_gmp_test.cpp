// Residues of the numeric core against GMP on every level this processor
// runs, and on the avx512 level's eight-lane path built on 256-bit halves
// where FMA3 runs, from the smallest length to above a million words.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>

#include "EightLanes.h"
#include "KitGmp.h"
#include "KitTestSupport.h"
#include "Modulus.h"

using gwcore::Level;
using gwcore::SquareStatus;
using kittest::Make;
using kittest::Number;
using kittest::RunLucas;
using kittest::Words;

namespace {

std::unique_ptr<gwcore::Modulus> MakeEightLanes(uint32_t p, uint32_t n, int threads) {
    return std::unique_ptr<gwcore::Modulus>(kittest::NewEightLanes(p, n, threads));
}

// A squaring to check: a level of the kit, or the eight-lane path on halves
// (with the avx512 level's limits).
struct Build {
    std::string name;
    Level level;
    std::function<std::unique_ptr<gwcore::Modulus>(uint32_t p, uint32_t n, int threads)> make;
};

std::vector<Build> RunnableBuilds() {
    std::vector<Build> out;
    for (Level lv : kittest::RunnableLevels())
        out.push_back({kittest::LevelName(lv), lv, [lv](uint32_t p, uint32_t n, int t) { return Make(lv, p, n, t); }});
    if (kittest::LevelRuns(Level::Fma3))
        out.push_back({"avx512 on halves", Level::Avx512, MakeEightLanes});
    return out;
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
    const auto builds = RunnableBuilds();
    ASSERT_FALSE(builds.empty());
    for (const GmpCase& c : kGmpCases) {
        // One exponent per length, valid on every level.
        uint32_t p = ~0u;
        for (const Build& b : builds) p = std::min(p, NearLimit(b.level, c.length, rng));
        kittest::GmpLucas ref(p, 4);
        for (int i = 0; i < c.squarings; ++i) ref.Step(-2);
        for (const Build& b : builds) {
            SCOPED_TRACE(b.name + " n=" + std::to_string(c.length) + " p=" + std::to_string(p));
            auto m = b.make(p, c.length, 1);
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
    const auto builds = RunnableBuilds();
    for (uint32_t n : lengths) {
        uint32_t p = ~0u;
        for (const Build& b : builds) p = std::min(p, NearLimit(b.level, n, rng));
        const int steps = 8;
        kittest::GmpLucas ref(p, 4);
        // Start from a full-size value so that the few steps matter.
        for (int i = 0; i < 30 + steps; ++i) ref.Step(-2);
        for (const Build& b : builds) {
            SCOPED_TRACE(b.name + " n=" + std::to_string(n));
            auto m = b.make(p, n, 4);
            ASSERT_TRUE(m);
            Number x(m->NumberBytes());
            m->SetSmall(x.p, 4);
            RunLucas(*m, x, 30 + steps);
            EXPECT_EQ(Words(*m, x), ref.Words());
        }
    }
}

TEST(GwcoreResidue, SquaringIntoAnotherNumberLeavesTheSourceAlone) {
    for (const Build& bd : RunnableBuilds())
        for (uint32_t n : {1536u, 20480u, 196608u}) {
            SCOPED_TRACE(bd.name + " n=" + std::to_string(n));
            uint32_t p = (gwcore::MaxExponent(bd.level, n) - 1) | 1u;
            auto m = bd.make(p, n, 2);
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
    for (const Build& bd : RunnableBuilds())
        for (uint32_t n : {1536u, 20480u, 196608u})
            for (int threads : {1, 3}) {
                SCOPED_TRACE(bd.name + " n=" + std::to_string(n) + " threads " + std::to_string(threads));
                uint32_t p = (gwcore::MaxExponent(bd.level, n) - 1) | 1u;
                auto m = bd.make(p, n, threads);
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

// Eight lanes give the bits four lanes give (the FMA3 level): the layout and
// the order of every operation on a digit do not depend on the lane count,
// so the avx512 level's round-off, and its limits, are the FMA3 level's. A
// change that breaks this needs the avx512 column swept apart.
TEST(GwcoreResidue, EightLanesGiveTheFma3Bits) {
    if (!kittest::LevelRuns(Level::Fma3)) GTEST_SKIP() << "no FMA3 here";
    for (const GmpCase& c : kGmpCases)
        for (int threads : {1, 3}) {
            if (threads > 1 && c.length < 65536) continue;
            SCOPED_TRACE("n=" + std::to_string(c.length) + " threads " + std::to_string(threads));
            const uint32_t p = (gwcore::MaxExponent(Level::Fma3, c.length) - 1) | 1u;
            auto four = Make(Level::Fma3, p, c.length, threads);
            auto eight = MakeEightLanes(p, c.length, threads);
            ASSERT_TRUE(four && eight);
            ASSERT_EQ(four->NumberBytes(), eight->NumberBytes());
            Number a(four->NumberBytes()), b(four->NumberBytes());
            four->SetSmall(a.p, 4);
            eight->SetSmall(b.p, 4);
            const int steps = std::max(c.squarings / 3, 30);  // past where the value fills the number
            const double ra = RunLucas(*four, a, steps, false), rb = RunLucas(*eight, b, steps, false);
            EXPECT_GT(ra, 0.0);
            EXPECT_EQ(ra, rb);
            EXPECT_EQ(std::memcmp(a.p, b.p, four->NumberBytes()), 0);
        }
}

// The halves give the avx512 level's bits: the whole number, carries and
// sums included, after squarings at a short length (tables), a middle one
// and a long one on three threads. Runs where the processor has AVX-512.
TEST(GwcoreResidue, EightLanesOnHalvesMatchTheAvx512Level) {
    if (!kittest::LevelRuns(Level::Avx512)) GTEST_SKIP() << "no AVX-512 here";
    for (uint32_t n : {4096u, 65536u, 1310720u}) {
        SCOPED_TRACE("n=" + std::to_string(n));
        const uint32_t p = (gwcore::MaxExponent(Level::Avx512, n) - 1) | 1u;
        auto real = Make(Level::Avx512, p, n, 3);
        auto halves = MakeEightLanes(p, n, 3);
        ASSERT_TRUE(real && halves);
        ASSERT_EQ(real->NumberBytes(), halves->NumberBytes());
        Number a(real->NumberBytes()), b(real->NumberBytes());
        real->SetSmall(a.p, 4);
        halves->SetSmall(b.p, 4);
        const double ra = RunLucas(*real, a, 20), rb = RunLucas(*halves, b, 20);
        EXPECT_EQ(ra, rb);
        EXPECT_EQ(std::memcmp(a.p, b.p, real->NumberBytes()), 0);
    }
}

// The torture's main length on the eight-lane path, to the known residue of
// the self-test table (a test of its own: a minute or two).
TEST(GwcoreSlowVector, EightLanesExponent39151585) {
    if (!kittest::LevelRuns(Level::Fma3)) GTEST_SKIP() << "no FMA3 here";
    auto m = MakeEightLanes(39151585, 2048 * 1024, 8);
    ASSERT_TRUE(m);
    kittest::ExpectResidue(*m, 7600, 0x294D16AC);
}
