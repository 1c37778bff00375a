// The squaring for the avx512 level; compiled with that level's flags only.
#define GWCORE_USE_AVX512
// GCC 12 warns about the undefined pass-through operand inside its own
// AVX-512 shuffle intrinsics; nothing of ours is uninitialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include "Levels.h"

namespace gwcore::lvl_avx512 {
#include "Simd.h"
#include "Kernel.h"
}  // namespace gwcore::lvl_avx512

namespace gwcore {
Modulus* CreateAvx512(Level level, PlanData* plan, Pool* pool, int threads) {
    return lvl_avx512::CreateImpl(level, plan, pool, threads);
}
}  // namespace gwcore
