// The squaring for the avx level; compiled with that level's flags only.
#define GWCORE_USE_AVX
#include "Levels.h"

namespace gwcore::lvl_avx {
#include "Simd.h"
#include "Kernel.h"
}  // namespace gwcore::lvl_avx

namespace gwcore {
Modulus* CreateAvx(Level level, PlanData* plan, Pool* pool, int threads) {
    return lvl_avx::CreateImpl(level, plan, pool, threads);
}
}  // namespace gwcore
