// Lucas-Lehmer runs through the API the way the engine drives it, against GMP.
#include "KitGmp.h"
#include "LucasRun.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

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

constexpr uint32_t kAvxFamily = GW_CPU_AVX | GW_CPU_FMA3 | GW_CPU_AVX2 | GW_CPU_AVX512F;

class FakeDetected : public ::testing::Test {
protected:
    void TearDown() override { gwcpu_limit_detected_features_for_test(~0u); }
};

TEST_F(FakeDetected, SetupNeverPicksALevelTheProcessorLacks) {
    const uint32_t real = gwcpu_detected_features();
    const uint32_t everything = GW_CPU_SSE2 | kAvxFamily;
    struct Case {
        uint32_t limit;
        int highest;
    };
    const Case cases[] = {
        {~0u, gwlevel_for(everything, real)},
        {~uint32_t(GW_CPU_AVX512F), GW_LEVEL_FMA3},
        {~uint32_t(GW_CPU_FMA3 | GW_CPU_AVX512F), GW_LEVEL_AVX},
        {~kAvxFamily, GW_LEVEL_SSE2},
    };
    for (const auto& c : cases) {
        gwcpu_limit_detected_features_for_test(c.limit);
        int expected = std::min(c.highest, gwlevel_for(everything, real));
        EXPECT_EQ(gwcpu_detected_features() & ~(real & c.limit), 0u);
        ScopedHandle h;
        h->cpuFlags = everything;  // asks for more than there is
        ASSERT_EQ(gwsetup(h.get(), 1.0, 2, 83839, -1), 0);
        EXPECT_EQ(h->level, expected) << std::hex << c.limit;
        // The length queries obey the same cap.
        EXPECT_EQ(gwfft_length(everything, 1.0, 2, 83839, -1),
                  gwfft_length(FlagsForLevel(expected) | GW_CPU_SSE2, 1.0, 2, 83839, -1));
        // And the result is right at the level chosen.
        gwnum x = gwalloc(h.get());
        gwset_double(h.get(), 4.0, x);
        gwset_addin(h.get(), -2);
        for (int i = 0; i < 50; ++i) gwsquare(h.get(), x, x);
        Gwgiant* g = gwgiant_borrow(h.get(), 83839 / 32 + 5);
        ASSERT_GE(gwto_giant(h.get(), x, g), 0);
        std::vector<uint32_t> got(g->words, g->words + (83839 + 31) / 32);
        EXPECT_EQ(got, GmpLucasResidue(83839, 50));
        gwgiant_return(h.get(), g);
    }
}

}  // namespace
