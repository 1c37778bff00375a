// The squaring for the sse2 level; compiled with that level's flags only.
#include "Levels.h"

namespace gwcore::lvl_sse2 {
#include "Simd.h"
#include "Kernel.h"
}  // namespace gwcore::lvl_sse2

namespace gwcore {
Modulus* CreateSse2(Level level, PlanData* plan, Pool* pool, int threads) {
    return lvl_sse2::CreateImpl(level, plan, pool, threads);
}
}  // namespace gwcore
