// The memory engine's process-wide context and its side of the host channel.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "HostProtocol.h"
#include "MemSharedBlock.h"
#include "vrax/platform/Thread.h"

namespace vrax {

inline constexpr size_t kMemBlockNameChars = 255;  // terminator included

struct MemTestContext {
    // Byte-for-byte image of MemSharedBlock: a block offset is a mirror offset.
    alignas(64) uint64_t mirror[MemSharedBlock::kBytes / 8];
    char16_t blockName[kMemBlockNameChars];
    platform::Thread watcherThread;
    int64_t startMs = 0;
    // Written by the stress monitor, read by the watcher's final record.
    std::atomic<uint64_t> totalErrors{0};
    std::atomic<uint64_t> highestCycles{0};

    uint64_t Get(size_t offset) const { return LoadSlot(mirror, offset); }
    void Set(size_t offset, uint64_t value) { StoreSlot(mirror, offset, value); }
};

// Created on the first call (by the main thread, before any other thread).
MemTestContext& GetMemTestContext();

bool SyncSharedBlock(MemTestContext& ctx);
bool WriteStressRecord(MemTestContext& ctx);
// The plain text of the stress record for the given end time and marker.
std::string StressRecordText(const MemTestContext& ctx, int64_t endMs, uint64_t marker);

struct MemEngine {
    using Context = MemTestContext;
    static constexpr size_t kStatusOffset = MemSharedBlock::kStatus;
    static constexpr bool kRetryingPost = true;
    static void* Mirror(Context& ctx) { return ctx.mirror; }
    static bool SyncSharedBlock(Context& ctx) { return vrax::SyncSharedBlock(ctx); }
    static bool WriteFinalRecord(Context& ctx) { return WriteStressRecord(ctx); }
};

using MemHost = Host<MemEngine>;

// "VRAXMEMTESTShMem" + id into ctx.blockName; false (name untouched) when it
// would not fit in 255 characters with the terminator, or holds a zero.
bool FormatBlockName(MemTestContext& ctx, std::u16string_view runId);

}  // namespace vrax
