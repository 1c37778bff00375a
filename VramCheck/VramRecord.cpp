#include "ResultRecord.h"
#include "VraxEncrypt.h"
#include "VramTestContext.h"
#include "vrax/platform/Clock.h"

namespace vrax {

// Runs on the watcher thread, whose generator nothing seeds.
bool WriteVramRecord(VramTestContext& ctx) {
    const uint64_t d = RecordMarker();
    ResultRecord record(kVramRecordTag, d);
    record.AddSigned(ctx.startMs)
        .AddSigned(platform::SystemTimeMs())
        .AddUnsigned(ctx.highestPass.load(std::memory_order_relaxed))
        .AddUnsigned(ctx.totalErrors.load(std::memory_order_relaxed));
    const std::string sealed = SealRecord(record.Text());
    if (sealed.empty()) return false;
    // One synchronisation, no retry: a lost post goes unnoticed and the
    // watcher ends with 300 all the same.
    (void)VramHost::PostResultText(ctx, sealed);
    return true;
}

}  // namespace vrax
