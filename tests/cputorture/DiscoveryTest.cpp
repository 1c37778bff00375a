// CPU and cache discovery on synthetic hwloc topologies and on this machine.
#include <gtest/gtest.h>

#include <string>

#include "CpuDiscovery.h"
#include "gwnum.h"

namespace {

struct Topology {
    explicit Topology(const char* description) {
        hwloc_topology_init(&t);
        ok = hwloc_topology_set_synthetic(t, description) == 0 && hwloc_topology_load(t) == 0;
    }
    ~Topology() { hwloc_topology_destroy(t); }
    hwloc_topology_t t = nullptr;
    bool ok = false;
};

TEST(CpuDiscovery, SyntheticTopologies) {
    struct Case {
        const char* description;
        vrax::KitCacheSizes kit;
        uint32_t cores, ht, l1, l2, l3;
        int kitL2;  // -7 = left as it was
    } cases[] = {
        // Two 16 MiB L3 caches.
        {"pack:2 l3:1(size=16777216) core:4 pu:2", {32, 512, 8192}, 8, 2, 256, 512, 32768, -7},
        // Twelve 1.25 MiB L2 caches: the kit's L2 becomes their average.
        {"pack:1 l3:1(size=33554432) l2:12(size=1310720) l1d:1(size=49152) core:1 pu:2", {32, 512, 8192}, 12, 2,
         576, 15360, 32768, 1280},
        // No core level: cores are the logical processors.
        {"pack:1 l2:2(size=1048576) pu:4", {32, 512, 8192}, 8, 1, 256, 2048, 8192, 1024},
        // No L3 and no kit size for it: stays 0.
        {"pack:1 l2:8(size=524288) core:1 pu:1", {-1, -1, -1}, 8, 1, 0, 4096, 0, 512},
        // No L1 from hwloc: 32 KB per L1 on 8 cores.
        {"pack:1 core:8 pu:1", {32, -1, 0}, 8, 1, 256, 0, 0, -7},
    };
    for (const auto& c : cases) {
        Topology topo(c.description);
        ASSERT_TRUE(topo.ok) << c.description;
        int kitL2 = -7;
        vrax::CpuFacts f = vrax::DescribeTopology(topo.t, c.kit, &kitL2);
        EXPECT_EQ(f.coreCount, c.cores) << c.description;
        EXPECT_EQ(f.hyperthreadsPerCore, c.ht) << c.description;
        EXPECT_EQ(f.l1TotalKb, c.l1) << c.description;
        EXPECT_EQ(f.l2TotalKb, c.l2) << c.description;
        EXPECT_EQ(f.l3TotalKb, c.l3) << c.description;
        EXPECT_EQ(f.l4TotalKb, 0u) << c.description;
        EXPECT_EQ(kitL2, c.kitL2) << c.description;
    }
}

TEST(CpuDiscovery, ClockClamp) {
    EXPECT_EQ(vrax::ClampCpuSpeed(0), 25);
    EXPECT_EQ(vrax::ClampCpuSpeed(60000), 50000);
    EXPECT_EQ(vrax::ClampCpuSpeed(3600), 3600);
    EXPECT_EQ(vrax::ClampCpuSpeed(24.9), 25);
}

TEST(CpuDiscovery, ThisMachine) {
    vrax::LoadProcessTopology();
    vrax::GatherCpuInfo();
    const vrax::CpuFacts& f = vrax::GetCpuFacts();
    const int pus = hwloc_get_nbobjs_by_type(vrax::ProcessTopology(), HWLOC_OBJ_PU);
    EXPECT_GE(f.coreCount, 1u);
    EXPECT_EQ(f.coreCount * f.hyperthreadsPerCore, static_cast<uint32_t>(pus));
    EXPECT_GT(f.l1TotalKb, 0u);
    EXPECT_GT(f.l2TotalKb, 0u);
    EXPECT_EQ(gwcpu().logicalPerCore, static_cast<int>(f.hyperthreadsPerCore));
    EXPECT_GT(gwcpu().l2CacheKb, 0);
    EXPECT_GE(gwcpu().speedMhz, 25);
    EXPECT_LE(gwcpu().speedMhz, 50000);
}

}  // namespace
