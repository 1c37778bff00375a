// The kit's eight-lane squaring built on 256-bit halves (see Simd.h), so that
// the avx512 level's code path runs, bit for bit, on any processor with FMA3.
#define GWCORE_EIGHT_ON_AVX2
#include "Levels.h"

#include <memory>

namespace gwcore::lvl_eight {
#include "Simd.h"
#include "Kernel.h"
}  // namespace gwcore::lvl_eight

#include "KitTestSupport.h"

namespace kittest {

std::unique_ptr<gwcore::Modulus> MakeEightLanes(uint32_t p, uint32_t n, int threads) {
    gwcore::PlanData* plan = gwcore::BuildPlan(p, n);
    if (!plan) return nullptr;
    gwcore::Pool* pool = gwcore::PoolCreate(threads, nullptr, nullptr);
    if (!pool) {
        gwcore::FreePlan(plan);
        return nullptr;
    }
    return std::unique_ptr<gwcore::Modulus>(gwcore::lvl_eight::CreateImpl(gwcore::Level::Avx512, plan, pool, threads));
}

}  // namespace kittest
