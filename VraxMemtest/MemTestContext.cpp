#include "MemTestContext.h"

#include <cstring>
#include <exception>

#include "ResultRecord.h"
#include "VraxEncrypt.h"
#include "vrax/platform/Clock.h"
#include "vrax/platform/SharedMapping.h"

namespace vrax {

MemTestContext& GetMemTestContext() {
    // Never freed: worker and watcher threads use it until the process ends.
    static MemTestContext* context = [] {
        auto* ctx = new MemTestContext();
        std::memset(ctx->mirror, 0, sizeof ctx->mirror);
        std::memset(ctx->blockName, 0, sizeof ctx->blockName);
        ctx->startMs = platform::SystemTimeMs();
        return ctx;
    }();
    return *context;
}

bool FormatBlockName(MemTestContext& ctx, std::u16string_view runId) {
    static constexpr std::u16string_view kPrefix = u"VRAXMEMTESTShMem";
    if (kPrefix.size() + runId.size() + 1 > kMemBlockNameChars) return false;
    if (runId.find(u'\0') != std::u16string_view::npos) return false;
    std::memcpy(ctx.blockName, kPrefix.data(), kPrefix.size() * sizeof(char16_t));
    std::memcpy(ctx.blockName + kPrefix.size(), runId.data(), runId.size() * sizeof(char16_t));
    ctx.blockName[kPrefix.size() + runId.size()] = u'\0';
    return true;
}

bool SyncSharedBlock(MemTestContext& ctx) {
    platform::MappedView view;
    // The watcher synchronises on its own thread: no memory for the name's
    // conversion is one more failed synchronisation.
    try {
        view = platform::OpenSharedMapping(std::u16string_view(ctx.blockName));
    } catch (const std::exception&) {
        return false;
    }
    if (!view.valid()) return false;
    // A block smaller than the layout is refused rather than read past its end.
    if (view.size < MemSharedBlock::kBytes) {
        platform::CloseSharedMapping(view);
        return false;
    }
    CopySlots(ctx.mirror, view.base, 0, MemSharedBlock::kControllerWrittenEnd);
    CopySlots(view.base, ctx.mirror, MemSharedBlock::kStatus, MemSharedBlock::kBytes);
    platform::CloseSharedMapping(view);
    return true;
}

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
