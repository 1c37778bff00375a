// Lengths, limits and creation: common code, compiled for the base level.
#include "Modulus.h"

#include <algorithm>
#include <cmath>

#include "Levels.h"
#include "Unlimited.h"

namespace gwcore {

Modulus::~Modulus() = default;

namespace {

constexpr uint32_t kMinLength = 32;
constexpr uint32_t kMaxLength = 7u << 23;  // 57344K
constexpr int kMaxThreads = 64;

struct LimitRow {
    uint32_t length;
    uint32_t max[4];
};

const LimitRow kMeasured[] = {
#include "Limits.inc"
    {0, {0, 0, 0, 0}}};

// Bits per word within the round-off budget where the sweep has not measured.
// Up to 8M words: the line through the measured 20.40 bits at 64K and 18.47
// at 8M, less 0.25 bits. Beyond 8M (too costly to sweep): the measured 18.45
// bits at 8M, falling by 0.30 per doubling (a little faster than measured
// below), checked with 1,000 squarings at 16M and 57344K (see tools/kit-sweep).
double ModelBits(uint32_t n) {
    const double l = std::log2((double)n);
    if (n > (8u << 20)) return 18.45 - 0.30 * (l - 23.0);
    return 20.40 - 0.276 * (l - 16.0) - 0.25;
}

// The sweep holds the round-off at 0.40 over 10,000 squarings, but a run of
// one exponent for millions of squarings keeps finding larger ones: at a
// swept limit about one squaring in 3,000 exceeds 0.40, and over 100,000
// squarings the worst reaches 0.46 to 0.49. Short lengths, whose tests run
// longest, therefore give up 0.35 bits per word (round-off times 2^-0.7 =
// 0.62: measured at 2048 words, 0.31 at most over a million squarings; the
// rate of exceeding 0.45 extrapolates to about 1e-10 per squaring), falling
// by 0.05 per doubling to 0.12 from 2M words up, where a test runs thousands
// of squarings, not millions. The model already gives up 0.25 bits.
double LongRunMarginBits(uint32_t n, bool measured) {
    const double m = std::clamp(0.35 - 0.05 * (std::log2((double)n) - 16.0), 0.12, 0.35);
    return measured ? m : std::max(0.0, m - 0.25);
}

struct Tables {
    std::vector<uint32_t> lengths;
    std::vector<uint32_t> limits[4];
    Tables() {
        for (uint32_t m : {1u, 3u, 5u, 7u})
            for (uint64_t n = m; n <= kMaxLength; n *= 2)
                if (n >= kMinLength) lengths.push_back((uint32_t)n);
        std::sort(lengths.begin(), lengths.end());
        for (int lv = 0; lv < 4; ++lv) {
            uint32_t best = 0;
            for (uint32_t n : lengths) {
                uint64_t lim = (uint64_t)(ModelBits(n) * n);
                bool measured = false;
                for (const LimitRow* r = kMeasured; r->length; ++r)
                    if (r->length == n && r->max[lv]) {
                        lim = r->max[lv];
                        measured = true;
                    }
                lim -= (uint64_t)std::ceil(LongRunMarginBits(n, measured) * n);
                lim = std::min<uint64_t>(lim, 0xFFFFFFFFu);
                // A longer transform never handles less.
                best = std::max(best, (uint32_t)lim);
                limits[lv].push_back(best);
            }
        }
    }
};

const Tables& GetTables() {
    static const Tables t;
    return t;
}

}  // namespace

const std::vector<uint32_t>& SupportedLengths() { return GetTables().lengths; }

uint32_t MaxExponent(Level level, uint32_t length) {
    int lv = (int)level;
    if (lv < 0 || lv > 3) return 0;
    const Tables& t = GetTables();
    auto it = std::lower_bound(t.lengths.begin(), t.lengths.end(), length);
    if (it == t.lengths.end() || *it != length) return 0;
    return t.limits[lv][it - t.lengths.begin()];
}

uint32_t LengthFor(Level level, uint32_t p, uint32_t minLength) {
    int lv = (int)level;
    if (lv < 0 || lv > 3) return 0;
    const Tables& t = GetTables();
    for (size_t i = 0; i < t.lengths.size(); ++i)
        if (t.lengths[i] >= minLength && t.limits[lv][i] >= p && p >= t.lengths[i]) return t.lengths[i];
    return 0;
}

namespace {

std::unique_ptr<Modulus> Build(Level level, uint32_t p, uint32_t length, int threads, HelperCallback callback,
                               void* callbackData, CreateError* error, bool checkLimit) {
    auto fail = [&](CreateError e) {
        if (error) *error = e;
        return std::unique_ptr<Modulus>();
    };
    if ((int)level < 0 || (int)level > 3) return fail(CreateError::BadLength);
    if (MaxExponent(level, length) == 0) return fail(CreateError::BadLength);
    // Digits need at least one bit each, and at most what a double carries.
    if (p < length || (uint64_t)p > (uint64_t)length * 30) return fail(CreateError::BadExponent);
    if (checkLimit && p > MaxExponent(level, length)) return fail(CreateError::BadExponent);
    if (threads < 1 || threads > kMaxThreads) return fail(CreateError::BadThreads);
    PlanData* plan = BuildPlan(p, length);
    if (!plan) return fail(CreateError::NoMemory);
    Pool* pool = PoolCreate(threads, callback, callbackData);
    if (!pool) {
        FreePlan(plan);
        return fail(CreateError::NoMemory);
    }
    Modulus* m = nullptr;
    switch (level) {
        case Level::Sse2: m = CreateSse2(level, plan, pool, threads); break;
        case Level::Avx: m = CreateAvx(level, plan, pool, threads); break;
        case Level::Fma3: m = CreateFma3(level, plan, pool, threads); break;
        case Level::Avx512: m = CreateAvx512(level, plan, pool, threads); break;
    }
    if (!m) return fail(CreateError::NoMemory);
    if (error) *error = CreateError::None;
    return std::unique_ptr<Modulus>(m);
}

}  // namespace

std::unique_ptr<Modulus> Modulus::Create(Level level, uint32_t p, uint32_t length, int threads,
                                         HelperCallback callback, void* callbackData, CreateError* error) {
    return Build(level, p, length, threads, callback, callbackData, error, true);
}

std::unique_ptr<Modulus> CreateUnlimited(Level level, uint32_t p, uint32_t length, int threads, CreateError* error) {
    return Build(level, p, length, threads, nullptr, nullptr, error, false);
}

}  // namespace gwcore
