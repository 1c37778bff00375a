#include <cmath>
#include <iterator>

#include "SelfTestTable.h"

namespace vrax {
namespace {

// Rows whose exponents are fixed; the rows between them fall geometrically.
// Rows 97 and 98 are the one pair in rising order.
struct Anchor {
    uint32_t row;
    uint32_t exponent;
};
constexpr Anchor kAnchors[] = {
    {0, 900000001}, {1, 800000001}, {8, 140000001}, {10, 77497473}, {50, 39151585}, {97, 18274367},
    {98, 18274369}, {100, 17432577}, {200, 3242961}, {300, 580673}, {400, 100415}, {406, 83839},
    {407, 82031},   {430, 54799},   {478, 21839},   {486, 15311},   {487, 15169},
};

struct Group {
    uint32_t lastRow;
    uint32_t iterations;
};
constexpr Group kGroups[] = {
    {1, 100},        {3, 200},        {4, 400},        {5, 600},        {6, 800},        {7, 1200},
    {8, 1600},       {9, 2000},       {19, 3600},      {29, 4000},      {39, 4800},      {49, 6000},
    {59, 7600},      {69, 8400},      {79, 10000},     {89, 12400},     {99, 16000},     {109, 18000},
    {119, 21000},    {129, 26000},    {139, 31000},    {149, 36000},    {159, 44000},    {169, 52000},
    {179, 68000},    {189, 76000},    {199, 88000},    {209, 110000},   {219, 140000},   {229, 160000},
    {239, 180000},   {249, 220000},   {259, 300000},   {269, 330000},   {279, 400000},   {289, 480000},
    {299, 640000},   {309, 720000},   {319, 840000},   {329, 1100000},  {339, 1400000},  {349, 1500000},
    {359, 1800000},  {369, 2200000},  {378, 3200000},  {385, 4000000},  {395, 5000000},  {405, 6000000},
    {415, 7000000},  {422, 8000000},  {423, 9000000},  {425, 8000000},  {429, 9000000},  {441, 11000000},
    {451, 14000000}, {461, 16000000}, {467, 18000000}, {477, 22000000}, {487, 28000000},
};

}  // namespace

uint32_t SelfTestPlanExponent(uint32_t row) {
    if (row >= kSelfTestRows) return 0;
    for (size_t i = 0; i + 1 < std::size(kAnchors); ++i) {
        const Anchor a = kAnchors[i];
        const Anchor b = kAnchors[i + 1];
        if (row == a.row) return a.exponent;
        if (row > a.row && row < b.row) {
            const double t = double(row - a.row) / double(b.row - a.row);
            const double e = a.exponent * std::pow(double(b.exponent) / a.exponent, t);
            // Odd, like every fixed exponent.
            return static_cast<uint32_t>(std::llround((e - 1) / 2)) * 2 + 1;
        }
    }
    return kAnchors[std::size(kAnchors) - 1].exponent;
}

uint32_t SelfTestPlanIterations(uint32_t row) {
    for (const Group& g : kGroups)
        if (row <= g.lastRow) return g.iterations;
    return 0;
}

}  // namespace vrax
