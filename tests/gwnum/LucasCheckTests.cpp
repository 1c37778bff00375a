// The kit's own checks through the API: known primes, errors that stick and
// the handle's sum tolerance. Needs no reference but the kit.
#include "LucasRun.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(Lucas, MersennePrimesEndInZeroNeighboursDoNot) {
    // 2^p - 1 prime: s(p - 2) is 0 mod 2^p - 1, which the conversion must
    // report as 0 whether the core holds it as 0 or as 2^p - 1.
    for (uint32_t p : {4423u, 9689u, 86243u}) {
        LucasRun run;
        LucasResult r = RunLucas(p, p - 2, run);
        ASSERT_EQ(r.setup, 0);
        EXPECT_EQ(r.residue, std::vector<uint32_t>((p + 31) / 32, 0)) << p;
        EXPECT_EQ(r.errorWord, 0);
    }
    for (uint32_t p : {4441u, 9697u}) {
        LucasRun run;
        LucasResult r = RunLucas(p, p - 2, run);
        ASSERT_EQ(r.setup, 0);
        EXPECT_NE(r.residue, std::vector<uint32_t>((p + 31) / 32, 0)) << p;
    }
}

}  // namespace

namespace {

// The error bits and the round-off maximum stay until the next gwsetup, so a
// fault in one squaring shows after every later one.
TEST(Lucas, CorruptedNumbersRaiseErrorsThatStick) {
    const uint32_t p = 1000003;
    struct Case {
        const char* what;
        bool nan;
        double scale;
    };
    const Case cases[] = {{"one word NaN", true, 1.0}, {"every word scaled by 1.37", false, 1.37}};
    for (const auto& c : cases) {
        ScopedHandle h;
        ASSERT_EQ(gwsetup(h.get(), 1.0, 2, p, -1), 0);
        gwnum x = gwalloc(h.get()), clean = gwalloc(h.get());
        gwset_double(h.get(), 4.0, x);
        gwset_double(h.get(), 4.0, clean);
        gwset_addin(h.get(), -2);
        for (int i = 0; i < 20; ++i) gwsquare(h.get(), x, x);
        ASSERT_EQ(h->errorWord, 0);
        size_t count = 0;
        double* raw = gwraw_data_for_test(h.get(), x, &count);
        ASSERT_TRUE(raw && count > 100);
        size_t at = count / 3;  // a word that holds data, not row padding
        while (at < count && raw[at] == 0) ++at;
        ASSERT_LT(at, count);
        if (c.nan) raw[at] = std::nan("");
        else
            for (size_t i = 0; i < count; ++i) raw[i] *= c.scale;
        gwsquare(h.get(), x, x);
        int32_t word = h->errorWord;
        bool flagged = (word & (GW_ERROR_NONFINITE | GW_ERROR_SUMCHECK)) || h->maxRoundoff > 0.45;
        EXPECT_TRUE(flagged) << c.what << " word " << word << " round-off " << h->maxRoundoff;
        if (c.nan) {
            EXPECT_TRUE(word & GW_ERROR_NONFINITE) << c.what;
        }
        double roundoff = h->maxRoundoff;
        for (int i = 0; i < 3; ++i) gwsquare(h.get(), clean, clean);
        EXPECT_EQ(h->errorWord & word, word) << c.what;
        EXPECT_GE(h->maxRoundoff, roundoff) << c.what;
        ASSERT_EQ(gwsetup(h.get(), 1.0, 2, p, -1), 0);
        EXPECT_EQ(h->errorWord, 0);
        EXPECT_EQ(h->maxRoundoff, 0.0);
    }
}

}  // namespace

namespace {

// The handle's tolerance is the one the squaring checks against: the engine
// doubles it, and a tolerance far below rounding noise flags every squaring.
TEST(Lucas, SumToleranceOfTheHandleIsTheOneChecked) {
    const uint32_t p = 1000003;
    for (bool tiny : {false, true}) {
        ScopedHandle h;
        ASSERT_EQ(gwsetup(h.get(), 1.0, 2, p, -1), 0);
        if (tiny) h->sumTolerance = 1e-30;
        else h->sumTolerance *= 2;
        gwnum x = gwalloc(h.get());
        gwset_double(h.get(), 4.0, x);
        gwset_addin(h.get(), -2);
        for (int i = 0; i < 40; ++i) gwsquare(h.get(), x, x);
        EXPECT_EQ((h->errorWord & GW_ERROR_SUMCHECK) != 0, tiny) << "tolerance " << h->sumTolerance;
        EXPECT_EQ(h->errorWord & GW_ERROR_NONFINITE, 0);
    }
}

}  // namespace
