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

struct MemTestContext : EngineContext<MemSharedBlock, char16_t> {
    static constexpr std::u16string_view kBlockPrefix = u"VRAXMEMTESTShMem";
    // Written by the stress monitor, read by the watcher's final record.
    std::atomic<uint64_t> totalErrors{0};
    std::atomic<uint64_t> highestCycles{0};
};

// Created on the first call (by the main thread, before any other thread).
MemTestContext& GetMemTestContext();

bool SyncSharedBlock(MemTestContext& ctx);
bool WriteStressRecord(MemTestContext& ctx);
// The plain text of the stress record for the given end time and marker.
std::string StressRecordText(const MemTestContext& ctx, int64_t endMs, uint64_t marker);

using MemEngine = EngineBinding<MemTestContext, MemSharedBlock::kStatus, true, SyncSharedBlock, WriteStressRecord>;

using MemHost = Host<MemEngine>;

}  // namespace vrax
