#include "VramTestContext.h"

#include <cstring>

#include "vrax/platform/Clock.h"
#include "vrax/platform/SharedMapping.h"

namespace vrax {

VramTestContext& GetVramTestContext() {
    // Never freed: the watcher uses it until the process ends.
    static VramTestContext* context = [] {
        auto* ctx = new VramTestContext();
        std::memset(ctx->mirror, 0, sizeof ctx->mirror);
        std::memset(ctx->blockName, 0, sizeof ctx->blockName);
        ctx->startMs = platform::SystemTimeMs();
        return ctx;
    }();
    return *context;
}

bool FormatBlockName(VramTestContext& ctx, std::u16string_view runId) {
    static constexpr std::u16string_view kPrefix = u"VRAXVRAMCHECKShMem";
    static constexpr size_t kLimit = sizeof ctx.blockName / sizeof ctx.blockName[0] - 1;  // 255, terminator included
    if (kPrefix.size() + runId.size() + 1 > kLimit) return false;
    if (runId.find(u'\0') != std::u16string_view::npos) return false;
    std::memcpy(ctx.blockName, kPrefix.data(), kPrefix.size() * sizeof(char16_t));
    std::memcpy(ctx.blockName + kPrefix.size(), runId.data(), runId.size() * sizeof(char16_t));
    ctx.blockName[kPrefix.size() + runId.size()] = u'\0';
    return true;
}

bool SyncSharedBlock(VramTestContext& ctx) {
    platform::MappedView view = platform::OpenSharedMapping(std::u16string_view(ctx.blockName));
    if (!view.valid()) return false;
    // A block smaller than the layout is refused rather than read past its end.
    if (view.size < VramSharedBlock::kBytes) {
        platform::CloseSharedMapping(view);
        return false;
    }
    CopySlots(ctx.mirror, view.base, 0, VramSharedBlock::kControllerWrittenEnd);
    CopySlots(view.base, ctx.mirror, VramSharedBlock::kStatus, VramSharedBlock::kBytes);
    platform::CloseSharedMapping(view);
    return true;
}

}  // namespace vrax
