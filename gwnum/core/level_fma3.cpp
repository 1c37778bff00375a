// The squaring for the fma3 level; compiled with that level's flags only.
#define GWCORE_USE_AVX
#include "Levels.h"

namespace gwcore::lvl_fma3 {
#include "Simd.h"
#include "Kernel.h"
}  // namespace gwcore::lvl_fma3

namespace gwcore {
Modulus* CreateFma3(Level level, PlanData* plan, Pool* pool, int threads) {
    return lvl_fma3::CreateImpl(level, plan, pool, threads);
}
}  // namespace gwcore
