// Shared helpers of the kit's API tests.
#pragma once

#include "gwnum.h"

#include <cstdint>
#include <vector>

// A handle initialised with gwinit and torn down at scope end.
struct ScopedHandle {
    Gwhandle h;
    ScopedHandle() { gwinit(&h, sizeof(Gwhandle), GWNUM_VERSION); }
    ~ScopedHandle() { gwdone(&h); }
    Gwhandle* operator->() { return &h; }
    Gwhandle* get() { return &h; }
};

// Features of this processor for each level, or 0 when it cannot run it.
inline uint32_t FlagsForLevel(int level) {
    uint32_t all = gwcpu_detected_features();
    uint32_t f;
    switch (level) {
    case GW_LEVEL_SSE2: return all & ~uint32_t(GW_CPU_AVX | GW_CPU_FMA3 | GW_CPU_AVX2 | GW_CPU_AVX512F);
    case GW_LEVEL_AVX: f = all & ~uint32_t(GW_CPU_FMA3 | GW_CPU_AVX2 | GW_CPU_AVX512F); break;
    case GW_LEVEL_FMA3: f = all & ~uint32_t(GW_CPU_AVX512F); break;
    default: f = all; break;
    }
    return gwlevel_for(f, all) == level ? f : 0;
}
