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

struct VramTestContext : EngineContext<VramSharedBlock, char16_t> {
    static constexpr std::u16string_view kBlockPrefix = u"VRAXVRAMCHECKShMem";
    std::atomic<uint64_t> totalErrors{0};
    std::atomic<uint64_t> highestPass{0};
};

// Created on the first call (by the main thread, before any other thread).
VramTestContext& GetVramTestContext();

bool SyncSharedBlock(VramTestContext& ctx);
bool WriteVramRecord(VramTestContext& ctx);

using VramEngine = EngineBinding<VramTestContext, VramSharedBlock::kStatus, false, SyncSharedBlock, WriteVramRecord>;

using VramHost = Host<VramEngine>;

}  // namespace vrax
