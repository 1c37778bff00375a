#include "WorkerPlacement.h"

#include "CpuDiscovery.h"
#include "CpuTestContext.h"

namespace vrax {

int32_t LogicalCpuOf(int32_t coreIndex, int32_t slotInCore, int32_t coreTotal, int32_t logicalTotal) {
    if (coreTotal == logicalTotal) return coreIndex;
    const int64_t paired = int64_t{logicalTotal} - coreTotal;
    const int64_t cpu = coreIndex < paired ? 2 * int64_t{coreIndex} + (slotInCore % 2) : coreIndex + paired;
    return cpu < 0 || cpu > INT32_MAX ? -1 : static_cast<int32_t>(cpu);
}

int64_t CyclePeriodMs(uint64_t periodSlot) {
    return periodSlot > static_cast<uint64_t>(kMaxCyclePeriodMs) ? kMaxCyclePeriodMs
                                                                 : static_cast<int64_t>(periodSlot);
}

CoreSlot PlaceByTable(int32_t workerIndex, uint64_t physicalCoreCount, CoreCountReader read, const void* source) {
    int64_t r = workerIndex;
    // The table has 2048 entries; a larger count would walk into the
    // engine's own results, which are not placement data.
    const uint64_t entries = physicalCoreCount < CpuSharedBlock::kCoreWorkerCountEntries
                                 ? physicalCoreCount
                                 : CpuSharedBlock::kCoreWorkerCountEntries;
    for (uint64_t core = 0; core < entries; ++core) {
        const int64_t entry = read(source, core);
        if (entry == -1) continue;
        // No core holds fewer than no workers; taking such an entry as it
        // stands would raise the remainder without bound.
        if (entry < -1) continue;
        if (r < entry) return CoreSlot{static_cast<int32_t>(core), static_cast<int32_t>(r)};
        r -= entry;
    }
    return CoreSlot{0, 0};
}

int32_t NextCycleCore(int32_t core, int32_t coreTotal, CoreCountReader read, const void* source) {
    if (coreTotal <= 0) return core;
    int32_t next = core;
    for (int32_t step = 0; step < coreTotal; ++step) {
        next = static_cast<int32_t>((static_cast<int64_t>(next) + 1) % coreTotal);
        if (next < 0) next += coreTotal;
        if (read(source, static_cast<uint64_t>(next)) != -1) return next;
    }
    return core;  // every core excluded: stay
}

std::optional<GroupTarget> GroupOf(int32_t logicalCpu, std::span<const int32_t> activePerGroup) {
    if (logicalCpu < 0) return std::nullopt;
    int64_t base = 0;
    for (size_t g = 0; g < activePerGroup.size(); ++g) {
        const int64_t total = base + activePerGroup[g];
        if (total > logicalCpu) {
            return GroupTarget{static_cast<int32_t>(g), static_cast<int32_t>(base),
                               uint64_t{1} << ((logicalCpu - base) % 64)};
        }
        base = total;
    }
    return std::nullopt;
}

std::optional<uint32_t> CoreToBind(const PriorityInfo& info, uint32_t hyperthreadsPerCore, uint32_t coreCount) {
    const uint32_t tpt = static_cast<uint32_t>(info.threadsPerTest);
    const uint32_t w = static_cast<uint32_t>(info.workerTotal);
    const uint32_t thread = tpt * static_cast<uint32_t>(info.workerIndex) + static_cast<uint32_t>(info.helperNumber);
    if (hyperthreadsPerCore != 0 && tpt * w == hyperthreadsPerCore * coreCount) return thread / hyperthreadsPerCore;
    if (tpt * w == coreCount) return thread;
    return std::nullopt;
}

namespace {

const PlacementSystem* g_testSystem = nullptr;

const PlacementSystem& System() { return g_testSystem ? *g_testSystem : DefaultPlacementSystem(); }

int64_t TableEntry(const void* source, uint64_t core) {
    if (core >= CpuSharedBlock::kCoreWorkerCountEntries) return 0;
    const auto* ctx = static_cast<const CpuTestContext*>(source);
    return static_cast<int64_t>(ctx->Get(CpuSharedBlock::CoreWorkerCount(static_cast<size_t>(core))));
}

}  // namespace

void SetPlacementSystemForTest(const PlacementSystem* system) { g_testSystem = system; }

WorkerPlacement::WorkerPlacement(CpuTestContext& context, int32_t workerIndex)
    : context_(context),
      workerIndex_(workerIndex),
      coreTotal_(static_cast<int32_t>(context.Get(CpuSharedBlock::kPhysicalCoreCount))),
      logicalTotal_(static_cast<int32_t>(context.Get(CpuSharedBlock::kLogicalCpuCount))),
      pairedCores_(int64_t{logicalTotal_} - coreTotal_),
      pinningOff_(context.Get(CpuSharedBlock::kAffinityMode) == 1) {
    const PlacementSystem& sys = System();
    const int64_t createdNs = sys.monotonicNs();
    groupCount_ = sys.activeGroupCount();
    if (context.Get(CpuSharedBlock::kCoreCycling) == 1) {
        cyclingOn_ = true;
        cyclePeriodMs_ = CyclePeriodMs(context.Get(CpuSharedBlock::kCoreCyclingPeriodMs));
        const int64_t periodNs = cyclePeriodMs_ * 1000000;
        nextSwitchNs_ = createdNs > INT64_MAX - periodNs ? INT64_MAX : createdNs + periodNs;
    }
    const uint64_t mode = context.Get(CpuSharedBlock::kAffinityMode);
    if (mode == 0) {
        logicalCpu_ = workerIndex;
        slotInCore_ = 0;
        // Cycling needs a core to start from: the one that holds this CPU.
        if (coreTotal_ == logicalTotal_ || pairedCores_ <= 0)
            coreIndex_ = workerIndex;
        else if (workerIndex < 2 * pairedCores_)
            coreIndex_ = workerIndex / 2;
        else
            coreIndex_ = static_cast<int32_t>(workerIndex - pairedCores_);
    } else {
        CoreSlot cs = PlaceByTable(workerIndex, context.Get(CpuSharedBlock::kPhysicalCoreCount), &TableEntry, &context);
        coreIndex_ = cs.core;
        slotInCore_ = cs.slot;
        logicalCpu_ = LogicalCpuOf(coreIndex_, slotInCore_, coreTotal_, logicalTotal_);
    }
    // Without cores cycling has nowhere to go.
    if (cyclingOn_ && coreTotal_ <= 0) cyclingOn_ = false;
    ApplyPlacement();
}

void WorkerPlacement::ApplyPlacement() {
    if (pinningOff_) return;
    const PlacementSystem& sys = System();
    // On the stack: cycling pins again between two squarings.
    int32_t perGroup[kMaxGroups] = {64};
    const int32_t groups = groupCount_ < 1 ? 1 : groupCount_ > kMaxGroups ? kMaxGroups : groupCount_;
    if (groupCount_ >= 1)
        for (int32_t g = 0; g < groups; ++g) perGroup[g] = sys.activeProcessorCount(g);
    // A CPU beyond the machine is left unpinned; its errors still count.
    std::optional<GroupTarget> target =
        GroupOf(logicalCpu_, std::span<const int32_t>(perGroup, static_cast<size_t>(groups)));
    if (!target) return;
    if (groupCount_ <= 1) {
        groupBase_ = 0;
    } else {
        groupBase_ = target->groupBase;
        int32_t current = 0;
        if (sys.currentThreadGroup(&current) && current != target->group) (void)sys.setThreadGroup(target->group);
    }
    (void)sys.setThreadMask(uint64_t{1} << ((logicalCpu_ - groupBase_) % 64));
}

void WorkerPlacement::CycleCoreIfDue() { CycleCoreIfDue(System().monotonicNs()); }

void WorkerPlacement::CycleCoreIfDue(int64_t nowNs) {
    if (!cyclingOn_ || nowNs < nextSwitchNs_) return;
    const int64_t periodNs = cyclePeriodMs_ * 1000000;
    nextSwitchNs_ = nextSwitchNs_ > INT64_MAX - periodNs ? INT64_MAX : nextSwitchNs_ + periodNs;
    coreIndex_ = NextCycleCore(coreIndex_, coreTotal_, &TableEntry, &context_);
    logicalCpu_ = LogicalCpuOf(coreIndex_, slotInCore_, coreTotal_, logicalTotal_);
    ApplyPlacement();
}

}  // namespace vrax

#include "vrax/platform/Affinity.h"
#include "vrax/platform/Clock.h"
#include "vrax/platform/Priority.h"

namespace vrax {

const PlacementSystem& DefaultPlacementSystem() {
    static const PlacementSystem system{
        [] { return static_cast<int32_t>(platform::ActiveProcessorGroupCount()); },
        [](int32_t group) { return static_cast<int32_t>(platform::ActiveProcessorCount(group)); },
        [](int32_t* group) {
            platform::GroupAffinity a;
            if (!platform::GetThreadGroupAffinity(a)) return false;
            *group = a.group;
            return true;
        },
        [](int32_t group) {
            platform::GroupAffinity a;
            if (!platform::GetThreadGroupAffinity(a)) return false;
            a.group = static_cast<uint16_t>(group);
            return platform::SetThreadGroupAffinity(a);
        },
        [](uint64_t mask) { return platform::SetThreadAffinityMask(mask); },
        &platform::MonotonicNs,
    };
    return system;
}

namespace {

// Objects of a type at its one depth; 0 when the type has no single depth.
int CountOf(hwloc_topology_t topology, hwloc_obj_type_t type, int* depthOut) {
    const int depth = hwloc_get_type_depth(topology, type);
    if (depth == HWLOC_TYPE_DEPTH_UNKNOWN || depth == HWLOC_TYPE_DEPTH_MULTIPLE) return 0;
    *depthOut = depth;
    return hwloc_get_nbobjs_by_depth(topology, static_cast<unsigned>(depth));
}

}  // namespace

void SetWorkerPriority(const PriorityInfo& info) {
    (void)platform::SetProcessPriorityNormal();
    (void)platform::SetThreadPriorityIdle();
    (void)platform::DisableThreadPriorityBoost();

    const CpuFacts& facts = GetCpuFacts();
    std::optional<uint32_t> core = CoreToBind(info, facts.hyperthreadsPerCore, facts.coreCount);
    hwloc_topology_t topology = ProcessTopology();
    if (!core || !topology) return;

    int coreDepth = -1;
    int puDepth = -1;
    const int cores = CountOf(topology, HWLOC_OBJ_CORE, &coreDepth);
    const int pus = CountOf(topology, HWLOC_OBJ_PU, &puDepth);
    const uint32_t count = cores >= 1 ? static_cast<uint32_t>(cores) : pus >= 1 ? static_cast<uint32_t>(pus) : 1;
    uint32_t index = *core;
    if (index >= count) index %= count;

    hwloc_obj_t obj = nullptr;
    if (coreDepth >= 0) obj = hwloc_get_obj_by_depth(topology, static_cast<unsigned>(coreDepth), index);
    if (!obj && puDepth >= 0) obj = hwloc_get_obj_by_depth(topology, static_cast<unsigned>(puDepth), index);
    if (!obj) return;
    (void)hwloc_set_cpubind(topology, obj->cpuset, HWLOC_CPUBIND_THREAD);
}

}  // namespace vrax
