// Entry points of the per-level translation units.
#pragma once

#include <immintrin.h>

#include <new>

#include "Modulus.h"
#include "Plan.h"

namespace gwcore {

// Each takes ownership of plan and pool (also on failure).
Modulus* CreateSse2(Level level, PlanData* plan, Pool* pool, int threads);
Modulus* CreateAvx(Level level, PlanData* plan, Pool* pool, int threads);
Modulus* CreateFma3(Level level, PlanData* plan, Pool* pool, int threads);
Modulus* CreateAvx512(Level level, PlanData* plan, Pool* pool, int threads);

}  // namespace gwcore
