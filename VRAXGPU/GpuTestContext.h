// The GPU 3D engine's process-wide context and its side of the host channel.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "GpuSharedBlock.h"
#include "HostProtocol.h"
#include "vrax/platform/Thread.h"

namespace vrax {

struct GpuTestContext {
    // Byte-for-byte image of GpuSharedBlock: a block offset is a mirror offset.
    alignas(64) uint64_t mirror[GpuSharedBlock::kBytes / 8];
    char16_t blockName[256];
    platform::Thread watcherThread;
    int64_t startMs = 0;
    std::atomic<uint64_t> highestErrors{0};

    uint64_t Get(size_t offset) const { return LoadSlot(mirror, offset); }
    void Set(size_t offset, uint64_t value) { StoreSlot(mirror, offset, value); }
    // The low 32 bits of a slot, as a signed value.
    int32_t GetInt32(size_t offset) const { return static_cast<int32_t>(static_cast<uint32_t>(Get(offset))); }
};

// Created on the first call (by the main thread, before any other thread).
GpuTestContext& GetGpuTestContext();

bool SyncSharedBlock(GpuTestContext& ctx);
bool WriteGpuRecord(GpuTestContext& ctx);

struct GpuEngine {
    using Context = GpuTestContext;
    static constexpr size_t kStatusOffset = GpuSharedBlock::kStatus;
    static constexpr bool kRetryingPost = true;
    static void* Mirror(Context& ctx) { return ctx.mirror; }
    static bool SyncSharedBlock(Context& ctx) { return vrax::SyncSharedBlock(ctx); }
    static bool WriteFinalRecord(Context& ctx) { return WriteGpuRecord(ctx); }
};

using GpuHost = Host<GpuEngine>;

// "VRAXGPU3DShMem" + id into ctx.blockName; false (name untouched) when it
// would not fit in 255 code units plus the terminator.
bool FormatBlockName(GpuTestContext& ctx, std::u16string_view runId);

// The final record's plain text at the given end time and marker.
std::string GpuRecordText(const GpuTestContext& ctx, int64_t endMs, uint64_t marker);

}  // namespace vrax
