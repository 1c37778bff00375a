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

struct CpuTestContext {
    // Byte-for-byte image of CpuSharedBlock: a block offset is a mirror offset.
    alignas(64) uint64_t mirror[CpuSharedBlock::kBytes / 8];
    char blockName[256];
    platform::Thread watcherThread;
    int64_t startMs = 0;
    std::atomic<uint64_t> totalErrors{0};
    std::atomic<uint64_t> highestSlot{0};
    std::atomic<uint64_t> workerIterations[kMaxWorkers];
    // Set once the result record is written: the block then publishes the
    // record's count, not one that workers still running have raised since.
    std::atomic<bool> iterationsFrozen{false};
    std::atomic<uint64_t> frozenIterations{0};

    uint64_t Get(size_t offset) const { return LoadSlot(mirror, offset); }
    void Set(size_t offset, uint64_t value) { StoreSlot(mirror, offset, value); }
};

// Created on the first call (by the main thread, before any other thread).
CpuTestContext& GetCpuTestContext();

bool SyncSharedBlock(CpuTestContext& ctx);
bool WriteTortureRecord(CpuTestContext& ctx);

struct CpuEngine {
    using Context = CpuTestContext;
    static constexpr size_t kStatusOffset = CpuSharedBlock::kStatus;
    static constexpr bool kRetryingPost = false;
    static void* Mirror(Context& ctx) { return ctx.mirror; }
    static bool SyncSharedBlock(Context& ctx) { return vrax::SyncSharedBlock(ctx); }
    static bool WriteFinalRecord(Context& ctx) { return WriteTortureRecord(ctx); }
};

using CpuHost = Host<CpuEngine>;

// "CPUVRAXShMem" + id into ctx.blockName; false (name untouched) when it
// would not fit in 255 bytes plus the terminator.
bool FormatBlockName(CpuTestContext& ctx, std::string_view runId);

// MB of test memory for all torture workers, as the controller sees it.
uint64_t MemoryFigureMb(uint64_t dataSet, uint64_t memoryMode, uint64_t threadCount);

// Sum of the workers' iteration counters, 64-bit wrapping.
uint64_t TotalIterations(const CpuTestContext& ctx);

}  // namespace vrax
