// The processor as the torture test and the score run see it: cores,
// logical processors per core and cache totals, from hwloc and the kit.
#pragma once

#include <hwloc.h>

#include <cstdint>

namespace vrax {

struct CpuFacts {
    uint32_t coreCount = 1;
    uint32_t hyperthreadsPerCore = 1;
    uint32_t l1TotalKb = 0;
    uint32_t l2TotalKb = 0;
    uint32_t l3TotalKb = 0;
    uint32_t l4TotalKb = 0;
};

// Filled by GatherCpuInfo before any worker starts, read-only afterwards.
CpuFacts& GetCpuFacts();

// The process-wide topology, initialised and loaded by the run's master.
hwloc_topology_t& ProcessTopology();
// Initialises and loads the process topology (results not checked, as the
// masters never test them).
void LoadProcessTopology();

// What the kit's identification contributes to the walk: its per-cache sizes
// in KB (0 or less = unknown).
struct KitCacheSizes {
    int l1Kb = -1;
    int l2Kb = -1;
    int l3Kb = -1;
};

// Steps 2 to 6 of the discovery over a given topology: cores, logical per
// core, cache walk, fallbacks. Writes the L2 average into *kitL2Kb when hwloc
// reports L2 caches.
CpuFacts DescribeTopology(hwloc_topology_t topology, const KitCacheSizes& kit, int* kitL2Kb);

// The clock clamp: above 50000 MHz -> 50000, below 25 -> 25.
double ClampCpuSpeed(double mhz);

// The whole discovery on the process topology; fills GetCpuFacts() and the
// kit's CPU description.
void GatherCpuInfo();

}  // namespace vrax
