#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <thread>

#include "CrtRand.h"

namespace {

struct SeedCase {
    std::optional<uint32_t> seed;  // none: the thread's untouched state 1
    std::array<int, 4> first;
};

// Expected values worked out from state = state * 214013 + 2531011 mod 2^32,
// bits 16..30; e.g. seed 12345: 12345 * 214013 + 2531011 = 2644521496,
// >> 16 = 40352, & 0x7fff = 7584.
const SeedCase kSeedCases[] = {
    {std::nullopt, {41, 18467, 6334, 26500}},
    {1u, {41, 18467, 6334, 26500}},
    {0u, {38, 7719, 21238, 2437}},
    {12345u, {7584, 19164, 25795, 22125}},
    {0xffffffffu, {35, 29739, 3374, 11141}},
};

TEST(CrtRand, FirstValuesAfterSeeding)
{
    for (const SeedCase& c : kSeedCases) {
        SCOPED_TRACE(c.seed ? std::to_string(*c.seed) : "unseeded");
        // A fresh thread, so the unseeded case really sees state 1.
        std::array<int, 4> got{};
        std::thread([&] {
            if (c.seed)
                vrax::CrtSrand(*c.seed);
            for (int& v : got)
                v = vrax::CrtRand();
        }).join();
        EXPECT_EQ(got, c.first);
    }
}

TEST(CrtRand, EachThreadHasItsOwnState)
{
    vrax::CrtSrand(12345);
    EXPECT_EQ(vrax::CrtRand(), 7584);
    int other = -1;
    std::thread([&] { other = vrax::CrtRand(); }).join();
    EXPECT_EQ(other, 41);
    // The other thread's draw left this thread's sequence alone.
    EXPECT_EQ(vrax::CrtRand(), 19164);
}

TEST(CrtRand, StaysWithinRange)
{
    vrax::CrtSrand(987654321u);
    bool sawTop = false;
    for (int i = 0; i < 200000; ++i) {
        int v = vrax::CrtRand();
        ASSERT_GE(v, 0);
        ASSERT_LE(v, vrax::kCrtRandMax);
        sawTop = sawTop || v > 32000;
    }
    EXPECT_TRUE(sawTop);
}

}  // namespace
