// The workers' scheduling policy and core binding, as Linux shows them.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <thread>

#include "CpuDiscovery.h"
#include "WorkerPlacement.h"

namespace {

TEST(WorkerPriority, IdlePolicyAndTheCoreBindingOnThisMachine) {
    vrax::LoadProcessTopology();
    vrax::GatherCpuInfo();
    const vrax::CpuFacts& f = vrax::GetCpuFacts();
    const int last = static_cast<int>(f.coreCount) - 1;
    int policy = -1;
    int cpusAllowed = 0;
    bool onLastCore = false;
    std::thread worker([&] {
        // One worker per logical processor: the last worker gets the last core.
        const int32_t total = static_cast<int32_t>(f.coreCount * f.hyperthreadsPerCore);
        vrax::SetWorkerPriority(vrax::PriorityInfo{total - 1, 0, total, 1});
        sched_param param{};
        pthread_getschedparam(pthread_self(), &policy, &param);
        hwloc_bitmap_t set = hwloc_bitmap_alloc();
        hwloc_get_cpubind(vrax::ProcessTopology(), set, HWLOC_CPUBIND_THREAD);
        cpusAllowed = hwloc_bitmap_weight(set);
        hwloc_obj_t core = hwloc_get_obj_by_type(vrax::ProcessTopology(), HWLOC_OBJ_CORE, static_cast<unsigned>(last));
        onLastCore = core && hwloc_bitmap_isequal(set, core->cpuset);
        hwloc_bitmap_free(set);
    });
    worker.join();
    EXPECT_EQ(policy, SCHED_IDLE);
    EXPECT_EQ(cpusAllowed, static_cast<int>(f.hyperthreadsPerCore));
    EXPECT_TRUE(onLastCore);
}

}  // namespace
