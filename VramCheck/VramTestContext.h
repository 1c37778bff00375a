// The GPU memory engine's process-wide context and its side of the host
// channel.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "HostProtocol.h"
#include "VramSharedBlock.h"
#include "vrax/platform/Thread.h"

namespace vrax {

struct VramTestContext {
    // Byte-for-byte image of VramSharedBlock: a block offset is a mirror offset.
    alignas(64) uint64_t mirror[VramSharedBlock::kBytes / 8];
    platform::Thread watcherThread;
    char16_t blockName[256];
    int64_t startMs = 0;
    std::atomic<uint64_t> totalErrors{0};
    std::atomic<uint64_t> highestPass{0};

    uint64_t Get(size_t offset) const { return LoadSlot(mirror, offset); }
    void Set(size_t offset, uint64_t value) { StoreSlot(mirror, offset, value); }
};

// Created on the first call (by the main thread, before any other thread).
VramTestContext& GetVramTestContext();

bool SyncSharedBlock(VramTestContext& ctx);
bool WriteVramRecord(VramTestContext& ctx);

struct VramEngine {
    using Context = VramTestContext;
    static constexpr size_t kStatusOffset = VramSharedBlock::kStatus;
    static constexpr bool kRetryingPost = false;
    static void* Mirror(Context& ctx) { return ctx.mirror; }
    static bool SyncSharedBlock(Context& ctx) { return vrax::SyncSharedBlock(ctx); }
    static bool WriteFinalRecord(Context& ctx) { return WriteVramRecord(ctx); }
};

using VramHost = Host<VramEngine>;

// "VRAXVRAMCHECKShMem" + id into ctx.blockName; false (name untouched) when
// it would not fit in 255 characters plus the terminator.
bool FormatBlockName(VramTestContext& ctx, std::u16string_view runId);

}  // namespace vrax
