#include "Suite.h"

#include <ctime>
#include <exception>

#include "Bandwidth.h"
#include "CrtRand.h"
#include "Latency.h"
#include "MemTestContext.h"
#include "ResultRecord.h"
#include "VraxEncrypt.h"
#include "vrax/platform/LargePages.h"

namespace vrax {

PageOptions& EnableLockMemoryPrivilege(PageOptions& options) {
    options.latencyLargePages = false;
    options.bandwidthLargePages = platform::EnableLockMemoryRight();
    return options;
}

SuiteMeasurements PlatformSuiteMeasurements() { return {MeasureLatency, MeasureBandwidth}; }

void RunSuiteEntries(MemTestContext& ctx, const PageOptions& options, const SuiteMeasurements& measure) {
    const int32_t threads = LowSigned32(ctx.Get(MemSharedBlock::kThreadCount));
    uint64_t count = ctx.Get(MemSharedBlock::kSuiteEntryCount);
    // The block holds 32 entries and 32 result slots, no more.
    if (count > MemSharedBlock::kSuiteEntryLimit) count = MemSharedBlock::kSuiteEntryLimit;
    for (uint64_t i = 0; i < count; ++i) {
        auto field = [&](size_t f) { return ctx.Get(MemSharedBlock::SuiteField(i, f)); };
        const uint64_t kind = field(SuiteEntry::kKind);
        const uint64_t sizeKib = field(SuiteEntry::kSizeKib);
        const bool shared = field(SuiteEntry::kSharedBuffer) == 1;
        float result = kSuiteUnknownKindResult;
        try {
            if (kind == kSuiteLatency)
                result = measure.latency(sizeKib, field(SuiteEntry::kPerLine) != 0);
            else if (kind == kSuiteBandwidthRead)
                result = measure.bandwidth(options.bandwidthLargePages, kBandwidthRead, sizeKib, threads, false, shared);
            else if (kind == kSuiteBandwidthWrite)
                result = measure.bandwidth(options.bandwidthLargePages, kBandwidthWrite, sizeKib, threads,
                                           field(SuiteEntry::kNonTemporal) == 1, shared);
        } catch (const std::exception&) {
            result = kBandwidthRefused;
        }
        ctx.Set(MemSharedBlock::SuiteResult(i), static_cast<uint64_t>(SuiteSlotValue(result)));
        ctx.Set(MemSharedBlock::kSuiteEntriesDone, i + 1);
        (void)SyncSharedBlock(ctx);
    }
}

std::string SuiteRecordText(uint64_t marker) { return ResultRecord(kMemRecordTag, marker).AddUnsigned(0).Text(); }

void RunSuite(const PageOptions& options) {
    MemTestContext& ctx = GetMemTestContext();
    RunSuiteEntries(ctx, options, PlatformSuiteMeasurements());
    CrtSrand(static_cast<uint32_t>(std::time(nullptr)));
    const uint64_t d = RecordMarker();
    MemHost::PostScore(ctx, 0, SealRecord(SuiteRecordText(d)));
}

}  // namespace vrax
