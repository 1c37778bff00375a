// The kit's eight-lane squaring built on 256-bit halves (see Simd.h), so that
// the avx512 level's code path runs, bit for bit, on any processor with FMA3.
// Compiled with that level's flags: it includes nothing of the tests, whose
// inline functions the linker could otherwise take from here.
#define GWCORE_EIGHT_ON_AVX2
#include "Levels.h"

namespace gwcore::lvl_eight {
#include "Simd.h"
#include "Kernel.h"
}  // namespace gwcore::lvl_eight

#include "EightLanes.h"

namespace kittest {

gwcore::Modulus* NewEightLanes(uint32_t p, uint32_t n, int threads) {
    gwcore::PlanData* plan = gwcore::BuildPlan(p, n);
    if (!plan) return nullptr;
    gwcore::Pool* pool = gwcore::PoolCreate(threads, nullptr, nullptr);
    if (!pool) {
        gwcore::FreePlan(plan);
        return nullptr;
    }
    return gwcore::lvl_eight::CreateImpl(gwcore::Level::Avx512, plan, pool, threads);
}

}  // namespace kittest
