#include "GpuTestContext.h"

#include <cstring>
#include <string>

#include "ResultRecord.h"
#include "VraxEncrypt.h"
#include "vrax/platform/Clock.h"
#include "vrax/platform/SharedMapping.h"

namespace vrax {

GpuTestContext& GetGpuTestContext() {
    // Never freed: the watcher uses it until the process ends.
    static GpuTestContext* context = [] {
        auto* ctx = new GpuTestContext();
        std::memset(ctx->mirror, 0, sizeof ctx->mirror);
        std::memset(ctx->blockName, 0, sizeof ctx->blockName);
        ctx->startMs = platform::SystemTimeMs();
        return ctx;
    }();
    return *context;
}

bool FormatBlockName(GpuTestContext& ctx, std::u16string_view runId) {
    static constexpr std::u16string_view kPrefix = u"VRAXGPU3DShMem";
    static constexpr size_t kLimit = sizeof ctx.blockName / sizeof ctx.blockName[0] - 1;
    if (kPrefix.size() + runId.size() + 1 > kLimit) return false;
    if (runId.find(u'\0') != std::u16string_view::npos) return false;
    std::memcpy(ctx.blockName, kPrefix.data(), kPrefix.size() * sizeof(char16_t));
    std::memcpy(ctx.blockName + kPrefix.size(), runId.data(), runId.size() * sizeof(char16_t));
    ctx.blockName[kPrefix.size() + runId.size()] = u'\0';
    return true;
}

bool SyncSharedBlock(GpuTestContext& ctx) {
    platform::MappedView view = platform::OpenSharedMapping(std::u16string_view(ctx.blockName));
    if (!view.valid()) return false;
    // A block smaller than the layout is refused rather than read past its end.
    if (view.size < GpuSharedBlock::kBytes) {
        platform::CloseSharedMapping(view);
        return false;
    }
    CopySlots(ctx.mirror, view.base, 0, GpuSharedBlock::kControllerWrittenEnd);
    CopySlots(view.base, ctx.mirror, GpuSharedBlock::kStatus, GpuSharedBlock::kBytes);
    platform::CloseSharedMapping(view);
    return true;
}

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
