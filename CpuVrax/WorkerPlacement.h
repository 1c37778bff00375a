// Where a CPU engine thread runs: the once-per-thread priority and core
// binding (SetWorkerPriority), and the per-FFT-length pinning to one logical
// processor with optional core cycling (WorkerPlacement).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace vrax {

struct CpuTestContext;

struct PriorityInfo {
    int32_t workerIndex = 0;
    int32_t helperNumber = 0;
    int32_t workerTotal = 1;
    int32_t threadsPerTest = 1;
};

// The logical CPU of a core and slot: cores with two logical CPUs come first,
// holding 2l and 2l + 1; the rest have one each. -1 (no CPU: not pinned, no
// per-CPU count) when the counts put it below 0 or beyond 32 signed bits.
int32_t LogicalCpuOf(int32_t coreIndex, int32_t slotInCore, int32_t coreTotal, int32_t logicalTotal);

// Longer core-cycling periods are taken as this one (about 31 years), so the
// deadline in nanoseconds never overflows.
inline constexpr int64_t kMaxCyclePeriodMs = 1'000'000'000'000;
int64_t CyclePeriodMs(uint64_t periodSlot);

// Reads entry `core` of the placement table; cores past the table's end are
// not excluded and carry no workers.
using CoreCountReader = int64_t (*)(const void* source, uint64_t core);

struct CoreSlot {
    int32_t core = 0;
    int32_t slot = 0;
};
// The core and slot of a worker by the table walk; core 0 slot 0 when the
// index lies beyond the table's workers. An entry below -1 carries no workers.
CoreSlot PlaceByTable(int32_t workerIndex, uint64_t physicalCoreCount, CoreCountReader read, const void* source);

// The next core for cycling from `core`: the following one, wrapping, passing
// over excluded cores. The same core when every other core is excluded.
int32_t NextCycleCore(int32_t core, int32_t coreTotal, CoreCountReader read, const void* source);

// Processor groups placement looks at; the CPUs of further groups stay unpinned.
inline constexpr int32_t kMaxGroups = 64;

struct GroupTarget {
    int32_t group = 0;
    int32_t groupBase = 0;
    uint64_t mask = 0;
};
// The processor group that holds `logicalCpu` (first group whose running
// total exceeds it) and the single-bit mask within it; nullopt when the CPU
// lies outside every group.
std::optional<GroupTarget> GroupOf(int32_t logicalCpu, std::span<const int32_t> activePerGroup);

// The core a thread is bound to, or nullopt for no binding: with
// tpt*W = HT*C the workers of a core share it, with tpt*W = C each has its own.
std::optional<uint32_t> CoreToBind(const PriorityInfo& info, uint32_t hyperthreadsPerCore, uint32_t coreCount);

// The system services placement uses; tests substitute their own.
struct PlacementSystem {
    int32_t (*activeGroupCount)();
    int32_t (*activeProcessorCount)(int32_t group);
    bool (*currentThreadGroup)(int32_t* group);
    bool (*setThreadGroup)(int32_t group);  // keeps the thread's mask within the group
    bool (*setThreadMask)(uint64_t mask);   // within the thread's current group
    int64_t (*monotonicNs)();
};
const PlacementSystem& DefaultPlacementSystem();
void SetPlacementSystemForTest(const PlacementSystem* system);  // null restores the default

class WorkerPlacement {
public:
    // Works out the worker's logical CPU and pins the calling thread to it.
    WorkerPlacement(CpuTestContext& context, int32_t workerIndex);
    // Before every squaring when cycling is on: moves to the next core once
    // the period has passed.
    void CycleCoreIfDue();
    void CycleCoreIfDue(int64_t nowNs);

    int32_t logicalCpu() const { return logicalCpu_; }
    int32_t coreIndex() const { return coreIndex_; }
    int32_t slotInCore() const { return slotInCore_; }
    bool cyclingOn() const { return cyclingOn_; }
    int32_t groupBase() const { return groupBase_; }
    int64_t nextSwitchNs() const { return nextSwitchNs_; }

    // Pins the calling thread to logicalCpu (nothing when pinning is off or
    // the CPU lies beyond the machine).
    void ApplyPlacement();

private:
    CpuTestContext& context_;
    int32_t workerIndex_;
    int32_t coreTotal_;
    int32_t logicalTotal_;
    int64_t pairedCores_;  // 64-bit: the difference of two 32-bit counts
    int32_t coreIndex_ = 0;
    int32_t slotInCore_ = 0;
    int32_t logicalCpu_ = 0;
    int32_t groupCount_ = 0;
    int32_t groupBase_ = 0;
    bool pinningOff_;
    bool cyclingOn_ = false;
    int64_t cyclePeriodMs_ = 0;
    int64_t nextSwitchNs_ = 0;
};

// Normal process priority, idle thread priority, and the hwloc core binding.
void SetWorkerPriority(const PriorityInfo& info);

}  // namespace vrax
