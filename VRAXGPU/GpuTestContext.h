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

struct GpuTestContext : EngineContext<GpuSharedBlock, char16_t> {
    static constexpr std::u16string_view kBlockPrefix = u"VRAXGPU3DShMem";
    std::atomic<uint64_t> highestErrors{0};

    // The low 32 bits of a slot, as a signed value.
    int32_t GetInt32(size_t offset) const { return static_cast<int32_t>(static_cast<uint32_t>(Get(offset))); }
};

// Created on the first call (by the main thread, before any other thread).
GpuTestContext& GetGpuTestContext();

bool SyncSharedBlock(GpuTestContext& ctx);
bool WriteGpuRecord(GpuTestContext& ctx);

using GpuEngine = EngineBinding<GpuTestContext, GpuSharedBlock::kStatus, true, SyncSharedBlock, WriteGpuRecord>;

using GpuHost = Host<GpuEngine>;

// The final record's plain text at the given end time and marker.
std::string GpuRecordText(const GpuTestContext& ctx, int64_t endMs, uint64_t marker);

}  // namespace vrax
