// Residues of the numeric core against GMP on every level this processor
// runs, from the smallest length to above a million words.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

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
