#include "CpuTestContext.h"
#include "ResultRecord.h"
#include "VraxEncrypt.h"
#include "vrax/platform/Clock.h"

namespace vrax {

// Runs on the watcher thread, whose generator nothing seeds.
bool WriteTortureRecord(CpuTestContext& ctx) {
    const uint64_t d = RecordMarker();
    const uint64_t iterations = TotalIterations(ctx);
    ctx.frozenIterations.store(iterations, std::memory_order_relaxed);
    ctx.iterationsFrozen.store(true, std::memory_order_release);
    const int64_t endMs = platform::SystemTimeMs();
    ResultRecord record(kCpuRecordTag, d);
    record.AddSigned(ctx.startMs)
        .AddSigned(endMs)
        .AddUnsigned(ctx.highestSlot.load(std::memory_order_relaxed))
        .AddUnsigned(ctx.totalErrors.load(std::memory_order_relaxed))
        .AddUnsigned(iterations);
    const std::string sealed = SealRecord(record.Text());
    if (sealed.empty()) return false;
    (void)CpuHost::PostResultText(ctx, sealed);
    return true;
}

}  // namespace vrax
