#include "MemTestContext.h"

#include "ResultRecord.h"
#include "VraxEncrypt.h"
#include "vrax/platform/Clock.h"

namespace vrax {

MemTestContext& GetMemTestContext() { return ProcessContext<MemTestContext>(); }

bool SyncSharedBlock(MemTestContext& ctx) { return ExchangeSharedBlock(ctx); }

std::string StressRecordText(const MemTestContext& ctx, int64_t endMs, uint64_t marker) {
    ResultRecord record(kMemRecordTag, marker);
    record.AddUnsigned(static_cast<uint64_t>(ctx.startMs))
        .AddUnsigned(static_cast<uint64_t>(endMs))
        .AddUnsigned(ctx.highestCycles.load(std::memory_order_relaxed))
        .AddUnsigned(ctx.totalErrors.load(std::memory_order_relaxed));
    return record.Text();
}

// Runs on the watcher thread, whose generator nothing seeds.
bool WriteStressRecord(MemTestContext& ctx) {
    const uint64_t d = RecordMarker();
    const int64_t endMs = platform::SystemTimeMs();
    const std::string sealed = SealRecord(StressRecordText(ctx, endMs, d));
    if (sealed.empty()) return false;
    MemHost::PostResultText(ctx, sealed);
    return true;
}

}  // namespace vrax
