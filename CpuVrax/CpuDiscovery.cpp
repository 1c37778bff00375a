#include "CpuDiscovery.h"

#include <cstring>
#include <string>

#include "TestSettings.h"
#include "gwnum.h"

namespace vrax {

CpuFacts& GetCpuFacts() {
    static CpuFacts facts;
    return facts;
}

hwloc_topology_t& ProcessTopology() {
    static hwloc_topology_t topology = nullptr;
    return topology;
}

void LoadProcessTopology() {
    hwloc_topology_t& t = ProcessTopology();
    if (t) return;
    (void)hwloc_topology_init(&t);
    (void)hwloc_topology_load(t);
}

namespace {

// Objects of a type that lives at one depth; 0 when it has no level or
// several.
uint32_t CountAtSingleDepth(hwloc_topology_t topology, hwloc_obj_type_t type) {
    int depth = hwloc_get_type_depth(topology, type);
    if (depth == HWLOC_TYPE_DEPTH_UNKNOWN || depth == HWLOC_TYPE_DEPTH_MULTIPLE) return 0;
    int n = hwloc_get_nbobjs_by_depth(topology, static_cast<unsigned>(depth));
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

int CacheLevelOf(hwloc_obj_type_t type) {
    switch (type) {
        case HWLOC_OBJ_L1CACHE: return 1;
        case HWLOC_OBJ_L2CACHE: return 2;
        case HWLOC_OBJ_L3CACHE: return 3;
        case HWLOC_OBJ_L4CACHE: return 4;
        default: return 0;  // instruction caches and everything else
    }
}

int32_t AskFeature(const SettingKey& key, uint32_t bits, uint32_t& word) {
    int32_t answer = GetTestSetting(key, 99);
    if (answer == 99) return answer;
    if (answer != 0)
        word |= bits;
    else
        word &= ~bits;
    return answer;
}

}  // namespace

CpuFacts DescribeTopology(hwloc_topology_t topology, const KitCacheSizes& kit, int* kitL2Kb) {
    CpuFacts f;
    const uint32_t pus = CountAtSingleDepth(topology, HWLOC_OBJ_PU);
    uint32_t cores = CountAtSingleDepth(topology, HWLOC_OBJ_CORE);
    if (cores == 0) cores = pus;
    f.coreCount = cores == 0 ? 1 : cores;
    f.hyperthreadsPerCore = pus / f.coreCount;
    if (f.hyperthreadsPerCore == 0) f.hyperthreadsPerCore = 1;

    uint32_t counts[5] = {};
    uint32_t totals[5] = {};
    const int depthCount = hwloc_topology_get_depth(topology);
    for (int depth = 0; depth < depthCount; ++depth) {
        for (int index = 0; index < static_cast<int>(hwloc_get_nbobjs_by_depth(topology, static_cast<unsigned>(depth))); ++index) {
            hwloc_obj_t obj = hwloc_get_obj_by_depth(topology, static_cast<unsigned>(depth), static_cast<unsigned>(index));
            if (!obj || !obj->attr) break;
            int level = CacheLevelOf(obj->type);
            if (level == 0) continue;
            ++counts[level];
            totals[level] += static_cast<uint32_t>(obj->attr->cache.size >> 10);
        }
    }
    f.l1TotalKb = totals[1];
    f.l2TotalKb = totals[2];
    f.l3TotalKb = totals[3];
    f.l4TotalKb = totals[4];
    if (counts[2] != 0 && kitL2Kb) *kitL2Kb = static_cast<int>(totals[2] / counts[2]);

    if (counts[1] == 0 && kit.l1Kb > 0) f.l1TotalKb = static_cast<uint32_t>(kit.l1Kb) * f.coreCount;
    if (counts[2] == 0 && kit.l2Kb > 0) f.l2TotalKb = static_cast<uint32_t>(kit.l2Kb);
    if (counts[3] == 0 && kit.l3Kb > 0) f.l3TotalKb = static_cast<uint32_t>(kit.l3Kb);
    return f;
}

double ClampCpuSpeed(double mhz) {
    if (mhz > 50000.0) return 50000.0;
    if (mhz < 25.0) return 25.0;
    return mhz;
}

void GatherCpuInfo() {
    gwcpu_identify();
    GwCpuDescription& kit = gwcpu();
    int kitL2 = kit.l2CacheKb;
    CpuFacts f = DescribeTopology(ProcessTopology(), KitCacheSizes{kit.l1CacheKb, kit.l2CacheKb, kit.l3CacheKb}, &kitL2);
    kit.logicalPerCore = static_cast<int>(f.hyperthreadsPerCore);
    kit.l2CacheKb = kitL2;

    // Every fact is offered to the settings view; with the defaults below
    // each keeps its discovered value.
    uint32_t word = kit.featureWord;
    AskFeature(keys::CpuSupportsRDTSC, GW_CPU_RDTSC, word);
    AskFeature(keys::CpuSupportsCMOV, GW_CPU_CMOV, word);
    AskFeature(keys::CpuSupportsPrefetch, GW_CPU_PREFETCH, word);
    AskFeature(keys::CpuSupportsPrefetchw, GW_CPU_PREFETCHW, word);
    AskFeature(keys::CpuSupportsPrefetchwt1, GW_CPU_PREFETCHWT1, word);
    AskFeature(keys::CpuSupportsSSE, GW_CPU_SSE, word);
    AskFeature(keys::CpuSupportsSSE2, GW_CPU_SSE2, word);
    AskFeature(keys::CpuSupportsSSE4, GW_CPU_SSE4, word);
    AskFeature(keys::CpuSupports3DNow, GW_CPU_3DNOW, word);
    AskFeature(keys::CpuSupportsAVX, GW_CPU_AVX, word);
    AskFeature(keys::CpuSupportsFMA3, GW_CPU_FMA3, word);
    AskFeature(keys::CpuSupportsFMA4, GW_CPU_FMA4, word);
    AskFeature(keys::CpuSupportsAVX2, GW_CPU_AVX2, word);
    AskFeature(keys::CpuSupportsAVX512F, GW_CPU_AVX512F, word);
    kit.featureWord = word;
    f.l1TotalKb = static_cast<uint32_t>(GetTestSetting(keys::CpuL1TotalCacheSize, static_cast<int32_t>(f.l1TotalKb)));
    f.l2TotalKb = static_cast<uint32_t>(GetTestSetting(keys::CpuL2TotalCacheSize, static_cast<int32_t>(f.l2TotalKb)));
    f.l3TotalKb = static_cast<uint32_t>(GetTestSetting(keys::CpuL3TotalCacheSize, static_cast<int32_t>(f.l3TotalKb)));
    f.l4TotalKb = static_cast<uint32_t>(GetTestSetting(keys::CpuL4TotalCacheSize, static_cast<int32_t>(f.l4TotalKb)));
    kit.l2CacheKb = GetTestSetting(keys::CpuL2CacheSize, kit.l2CacheKb);
    std::string brand;
    if (GetTestSettingText(keys::CpuBrand, &brand)) {
        std::strncpy(kit.brand, brand.c_str(), sizeof kit.brand - 1);
        kit.brand[sizeof kit.brand - 1] = '\0';
    }
    f.coreCount = static_cast<uint32_t>(GetTestSetting(keys::NumCPUs, static_cast<int32_t>(f.coreCount)));
    if (f.coreCount == 0) f.coreCount = 1;
    f.hyperthreadsPerCore =
        static_cast<uint32_t>(GetTestSetting(keys::CpuNumHyperthreads, static_cast<int32_t>(f.hyperthreadsPerCore)));
    if (f.hyperthreadsPerCore == 0) f.hyperthreadsPerCore = 1;
    kit.architecture = GetTestSetting(keys::CpuArchitecture, kit.architecture);
    GetCpuFacts() = f;

    double speed = gwcpu_measure_speed();
    int32_t speedSetting = GetTestSetting(keys::CpuSpeed, 99);
    if (speedSetting != 99) speed = speedSetting;
    kit.speedMhz = ClampCpuSpeed(speed);
}

}  // namespace vrax
