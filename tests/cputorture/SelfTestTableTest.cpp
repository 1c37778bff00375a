// The built-in table: its shape, and its residues wherever they are known
// independently.
#include <gtest/gtest.h>

#include "SelfTestTable.h"

namespace {

using vrax::SelfTestTable;

TEST(SelfTestTable, ShapeOfTheTable) {
    EXPECT_EQ(SelfTestTable[0].exponent, 900000001u);
    EXPECT_EQ(SelfTestTable[0].iterations, 100u);
    EXPECT_EQ(SelfTestTable[487].exponent, 15169u);
    EXPECT_EQ(SelfTestTable[487].iterations, 28000000u);
    for (uint32_t row = 1; row < vrax::kSelfTestRows; ++row) {
        if (row == 98) {
            EXPECT_LT(SelfTestTable[97].exponent, SelfTestTable[98].exponent);  // the one rising pair
            continue;
        }
        EXPECT_GT(SelfTestTable[row - 1].exponent, SelfTestTable[row].exponent) << row;
        EXPECT_EQ(SelfTestTable[row].exponent, vrax::SelfTestPlanExponent(row));
        EXPECT_EQ(SelfTestTable[row].iterations, vrax::SelfTestPlanIterations(row));
    }
    struct Fixed {
        uint32_t row, exponent, iterations;
    } fixed[] = {{1, 800000001, 100},      {8, 140000001, 1600},     {10, 77497473, 3600},  {50, 39151585, 7600},
                 {97, 18274367, 16000},    {98, 18274369, 16000},    {100, 17432577, 18000}, {200, 3242961, 110000},
                 {300, 580673, 720000},    {400, 100415, 6000000},   {406, 83839, 7000000}, {407, 82031, 7000000},
                 {423, 0, 9000000},        {424, 0, 8000000},        {430, 54799, 11000000}, {478, 21839, 28000000},
                 {486, 15311, 28000000},   {2, 0, 200},              {9, 0, 2000},           {378, 0, 3200000},
                 {379, 0, 4000000}};
    for (const auto& f : fixed) {
        if (f.exponent) {
            EXPECT_EQ(SelfTestTable[f.row].exponent, f.exponent) << f.row;
        }
        EXPECT_EQ(SelfTestTable[f.row].iterations, f.iterations) << f.row;
    }
}

TEST(SelfTestTable, ConfirmedRowsAgreeWithTheResiduesKnownFromGmp) {
    struct Known {
        uint32_t row, residueHigh;
    } known[] = {{0, 0xCF8ADC6F},   {1, 0x5171F784},   {8, 0xEC8F25E6},   {10, 0xEE1F9603}, {50, 0x294D16AC},
                 {406, 0xF3816D12}, {407, 0xD102B9B5}, {486, 0xDB715E07}, {487, 0xB7945996}};
    int confirmed = 0;
    for (const auto& k : known) {
        if (!vrax::SelfTestRowConfirmed[k.row]) continue;
        ++confirmed;
        EXPECT_EQ(SelfTestTable[k.row].residueHigh, k.residueHigh) << "row " << k.row;
    }
    int total = 0;
    for (uint32_t row = 0; row < vrax::kSelfTestRows; ++row) {
        total += vrax::SelfTestRowConfirmed[row] ? 1 : 0;
        if (!vrax::SelfTestRowConfirmed[row]) {
            EXPECT_EQ(SelfTestTable[row].residueHigh, 0u) << row;
        }
    }
    std::printf("%d of %u rows confirmed (%d of the independently known ones)\n", total, vrax::kSelfTestRows, confirmed);
}

}  // namespace
