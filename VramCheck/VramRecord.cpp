#include <exception>
#include <string>

#include "ResultRecord.h"
#include "VraxEncrypt.h"
#include "VramTestContext.h"
#include "vrax/platform/Clock.h"

namespace vrax {

// Runs on the watcher thread, whose generator nothing seeds.
bool WriteVramRecord(VramTestContext& ctx) {
    std::string sealed;
    try {
        const uint64_t d = RecordMarker();
        ResultRecord record(kVramRecordTag, d);
        record.AddSigned(ctx.startMs)
            .AddSigned(platform::SystemTimeMs())
            .AddUnsigned(ctx.highestPass.load(std::memory_order_relaxed))
            .AddUnsigned(ctx.totalErrors.load(std::memory_order_relaxed));
        sealed = SealRecord(record.Text());
    } catch (const std::exception&) {
        return false;  // no memory for the texts: nothing sealed
    }
    if (sealed.empty()) return false;
    // One synchronisation, no retry: a lost post goes unnoticed and the
    // watcher ends with 300 all the same.
    (void)VramHost::PostResultText(ctx, sealed);
    return true;
}

}  // namespace vrax
