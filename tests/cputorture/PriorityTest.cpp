// The workers' scheduling and core binding, as the system shows them.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#endif

#include <thread>

#include "CpuDiscovery.h"
#include "WorkerPlacement.h"

namespace {

#ifdef _WIN32
// Wine reads the idle priority back (but leaves the thread at nice 0); it
// does not keep the boost setting, so that is not read back here.
int CallingThreadScheduling() { return GetThreadPriority(GetCurrentThread()); }
constexpr int kIdleScheduling = THREAD_PRIORITY_IDLE;
#else
int CallingThreadScheduling() {
    int policy = -1;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &policy, &param);
    return policy;
}
constexpr int kIdleScheduling = SCHED_IDLE;
#endif

TEST(WorkerPriority, IdleSchedulingAndTheCoreBindingOnThisMachine) {
    vrax::LoadProcessTopology();
    vrax::GatherCpuInfo();
    const vrax::CpuFacts& f = vrax::GetCpuFacts();
    const int last = static_cast<int>(f.coreCount) - 1;
    int scheduling = -1;
    int cpusAllowed = 0;
    bool onLastCore = false;
    std::thread worker([&] {
        // One worker per logical processor: the last worker gets the last core.
        const int32_t total = static_cast<int32_t>(f.coreCount * f.hyperthreadsPerCore);
        vrax::SetWorkerPriority(vrax::PriorityInfo{total - 1, 0, total, 1});
        scheduling = CallingThreadScheduling();
        hwloc_bitmap_t set = hwloc_bitmap_alloc();
        hwloc_get_cpubind(vrax::ProcessTopology(), set, HWLOC_CPUBIND_THREAD);
        cpusAllowed = hwloc_bitmap_weight(set);
        hwloc_obj_t core = hwloc_get_obj_by_type(vrax::ProcessTopology(), HWLOC_OBJ_CORE, static_cast<unsigned>(last));
        onLastCore = core && hwloc_bitmap_isequal(set, core->cpuset);
        hwloc_bitmap_free(set);
    });
    worker.join();
    EXPECT_EQ(scheduling, kIdleScheduling);
    EXPECT_EQ(cpusAllowed, static_cast<int>(f.hyperthreadsPerCore));
    EXPECT_TRUE(onLastCore);
}

}  // namespace
