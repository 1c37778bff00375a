// Lucas-Lehmer runs through the API the way the engine drives it, against GMP.
#include "KitTestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

struct LucasRun {
    uint32_t flags = 0;      // 0: the handle's default
    int threads = 1;
    size_t blockBytes = 0;   // > 0: numbers rotate through a list carved from a caller block
    bool startNext = true;
    bool engineStartNext = true;  // flag on except before the last squaring
};

struct LucasResult {
    int setup = -1;
    std::vector<uint32_t> residue;
    int32_t errorWord = 0;
    double maxRoundoff = 0.0;
    size_t listLength = 0;
    size_t listInBlock = 0;
};

LucasResult RunLucas(uint32_t p, uint32_t iterations, const LucasRun& run) {
    LucasResult out;
    std::unique_ptr<unsigned char[]> block;
    if (run.blockBytes) block.reset(new unsigned char[run.blockBytes]);
    ScopedHandle h;
    if (run.flags) h->cpuFlags = run.flags;
    h->useBenchStore = 0;
    h->threads = run.threads;
    h->memoryBlock = block.get();
    h->memoryBlockBytes = run.blockBytes;
    h->safetyMargin = 0.0;
    out.setup = gwsetup(h.get(), 1.0, 2, p, -1);
    if (out.setup != 0) return out;
    h->sumTolerance *= 2;

    gwnum s = gwalloc(h.get());
    std::vector<gwnum> list{s};
    if (run.blockBytes) {
        size_t want = std::min<size_t>(run.blockBytes / gwnum_size(h.get()), iterations);
        while (list.size() < want) {
            gwnum x = gwalloc(h.get());
            if (!x) break;
            list.push_back(x);
        }
    }
    for (gwnum x : list) {
        auto* b = reinterpret_cast<unsigned char*>(x);
        if (block && b >= block.get() && b + gwnum_size(h.get()) <= block.get() + run.blockBytes) ++out.listInBlock;
    }
    out.listLength = list.size();
    gwset_double(h.get(), 4.0, s);
    gwnum src = s;
    for (uint32_t j = 0; j < iterations; ++j) {
        gwnum dst = list.size() >= 2 ? list[j % list.size()] : src;
        h->normalizeMode = 1;
        gwstart_next_fft(h.get(), run.startNext && (!run.engineStartNext || j + 1 != iterations));
        gwset_addin(h.get(), -2);
        gwsquare(h.get(), src, dst);
        src = dst;
    }
    Gwgiant* g = gwgiant_borrow(h.get(), p / 32 + 5);
    int n = gwto_giant(h.get(), src, g);
    if (n >= 0) {
        out.residue.assign((p + 31) / 32, 0);
        std::copy(g->words, g->words + n, out.residue.begin());
    }
    gwgiant_return(h.get(), g);
    for (size_t i = 1; i < list.size(); ++i) gwfree(h.get(), list[i]);
    gwfree(h.get(), s);
    out.errorWord = h->errorWord;
    out.maxRoundoff = h->maxRoundoff;
    return out;
}

void ExpectGood(const LucasResult& r, uint32_t p, uint32_t iterations, const char* what) {
    ASSERT_EQ(r.setup, 0) << what << " p=" << p;
    EXPECT_EQ(r.errorWord, 0) << what << " p=" << p;
    EXPECT_LE(r.maxRoundoff, 0.45) << what << " p=" << p;
    EXPECT_TRUE(r.residue == GmpLucasResidue(p, iterations)) << what << " p=" << p;
}

const char* kLevelNames[] = {"SSE2", "AVX", "FMA3", "AVX-512"};

class EveryLevel : public ::testing::TestWithParam<int> {};

TEST_P(EveryLevel, InPlaceAndThroughAListMatchGmp) {
    const int level = GetParam();
    const uint32_t flags = FlagsForLevel(level);
    if (!flags) GTEST_SKIP() << kLevelNames[level] << " not supported here";
    struct Case {
        uint32_t p, iterations;
    };
    const Case cases[] = {{15169, 300}, {82031, 300}, {83839, 300}, {1000003, 60}};
    for (const auto& c : cases) {
        LucasRun inPlace;
        inPlace.flags = flags;
        ExpectGood(RunLucas(c.p, c.iterations, inPlace), c.p, c.iterations, "in place");

        LucasRun listed = inPlace;
        listed.blockBytes = 8u << 20;
        LucasResult r = RunLucas(c.p, c.iterations, listed);
        ExpectGood(r, c.p, c.iterations, "list");
        EXPECT_GE(r.listLength, 2u);
        EXPECT_EQ(r.listInBlock, r.listLength);  // s included: it is the first number carved
    }
}

std::string LevelName(const ::testing::TestParamInfo<int>& info) {
    const char* names[] = {"SSE2", "AVX", "FMA3", "AVX512"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Levels, EveryLevel, ::testing::Values(0, 1, 2, 3), LevelName);

TEST(Lucas, FlagThreadsAndListAllGiveTheSameResidue) {
    const uint32_t p = 216091, iterations = 200;
    std::vector<uint32_t> expected = GmpLucasResidue(p, iterations);
    struct Variant {
        const char* what;
        bool startNext;
        int threads;
        size_t block;
    };
    const Variant variants[] = {
        {"flag off", false, 1, 0}, {"flag on", true, 1, 0}, {"2 threads", true, 2, 0},
        {"4 threads, list", true, 4, 4u << 20},
    };
    for (const auto& v : variants) {
        LucasRun run;
        run.startNext = v.startNext;
        run.threads = v.threads;
        run.blockBytes = v.block;
        LucasResult r = RunLucas(p, iterations, run);
        ASSERT_EQ(r.setup, 0) << v.what;
        EXPECT_TRUE(r.residue == expected) << v.what;
        EXPECT_EQ(r.errorWord, 0) << v.what;
    }
}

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
