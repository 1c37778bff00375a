#include "GpuTestContext.h"

#include <string>

#include "ResultRecord.h"
#include "VraxEncrypt.h"
#include "vrax/platform/Clock.h"

namespace vrax {

GpuTestContext& GetGpuTestContext() { return ProcessContext<GpuTestContext>(); }

bool SyncSharedBlock(GpuTestContext& ctx) { return ExchangeSharedBlock(ctx); }

std::string GpuRecordText(const GpuTestContext& ctx, int64_t endMs, uint64_t marker) {
    ResultRecord record(kGpuRecordTag, marker);
    // No progress count in this engine: the third field is the marker alone.
    record.AddSigned(ctx.startMs)
        .AddSigned(endMs)
        .AddUnsigned(0)
        .AddUnsigned(ctx.highestErrors.load(std::memory_order_relaxed));
    return record.Text();
}

// Runs on the watcher thread, whose generator nothing seeds.
bool WriteGpuRecord(GpuTestContext& ctx) {
    const uint64_t marker = RecordMarker();
    const std::string text = GpuRecordText(ctx, platform::SystemTimeMs(), marker);
    const std::string sealed = SealRecord(text);
    if (sealed.empty()) return false;
    (void)GpuHost::PostResultText(ctx, sealed);
    return true;
}

}  // namespace vrax
