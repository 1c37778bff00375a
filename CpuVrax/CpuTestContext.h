// The CPU engine's process-wide context and its side of the host channel.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "CpuSharedBlock.h"
#include "HostProtocol.h"
#include "vrax/platform/Thread.h"

namespace vrax {

inline constexpr size_t kMaxWorkers = 2048;

struct CpuTestContext : EngineContext<CpuSharedBlock, char> {
    static constexpr std::string_view kBlockPrefix = "CPUVRAXShMem";
    std::atomic<uint64_t> totalErrors{0};
    std::atomic<uint64_t> highestSlot{0};
    std::atomic<uint64_t> workerIterations[kMaxWorkers];
    // Set once the result record is written: the block then publishes the
    // record's count, not one that workers still running have raised since.
    std::atomic<bool> iterationsFrozen{false};
    std::atomic<uint64_t> frozenIterations{0};
};

// Created on the first call (by the main thread, before any other thread).
CpuTestContext& GetCpuTestContext();

bool SyncSharedBlock(CpuTestContext& ctx);
bool WriteTortureRecord(CpuTestContext& ctx);

using CpuEngine = EngineBinding<CpuTestContext, CpuSharedBlock::kStatus, false, SyncSharedBlock, WriteTortureRecord>;

using CpuHost = Host<CpuEngine>;

// MB of test memory for all torture workers, as the controller sees it.
uint64_t MemoryFigureMb(uint64_t dataSet, uint64_t memoryMode, uint64_t threadCount);

// Sum of the workers' iteration counters, 64-bit wrapping.
uint64_t TotalIterations(const CpuTestContext& ctx);

}  // namespace vrax
