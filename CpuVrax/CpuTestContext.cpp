#include "CpuTestContext.h"

#include <cstring>

#include "vrax/platform/Clock.h"
#include "vrax/platform/SharedMapping.h"

namespace vrax {

CpuTestContext& GetCpuTestContext() {
    // Never freed: worker and watcher threads use it until the process ends.
    static CpuTestContext* context = [] {
        auto* ctx = new CpuTestContext();
        ctx->startMs = platform::SystemTimeMs();
        ctx->totalErrors = 0;
        ctx->highestSlot = 0;
        for (auto& it : ctx->workerIterations) it = 0;
        std::memset(ctx->mirror, 0, sizeof ctx->mirror);
        std::memset(ctx->blockName, 0, sizeof ctx->blockName);
        return ctx;
    }();
    return *context;
}

bool FormatBlockName(CpuTestContext& ctx, std::string_view runId) {
    static constexpr std::string_view kPrefix = "CPUVRAXShMem";
    static constexpr size_t kLimit = 255;  // bytes, terminator included
    if (kPrefix.size() + runId.size() + 1 > kLimit) return false;
    if (runId.find('\0') != std::string_view::npos) return false;
    std::memcpy(ctx.blockName, kPrefix.data(), kPrefix.size());
    std::memcpy(ctx.blockName + kPrefix.size(), runId.data(), runId.size());
    ctx.blockName[kPrefix.size() + runId.size()] = '\0';
    return true;
}

uint64_t MemoryFigureMb(uint64_t dataSet, uint64_t memoryMode, uint64_t threadCount) {
    static constexpr uint64_t kNormal[3] = {8, 128, 224};
    static constexpr uint64_t kSmall[3] = {0, 16, 28};
    if (dataSet > 2) return 0;
    const uint64_t perWorker = memoryMode == 0 ? kNormal[dataSet] : kSmall[dataSet];
    return perWorker * threadCount;
}

uint64_t TotalIterations(const CpuTestContext& ctx) {
    uint64_t sum = 0;
    for (const auto& it : ctx.workerIterations) sum += it.load(std::memory_order_relaxed);
    return sum;
}

bool SyncSharedBlock(CpuTestContext& ctx) {
    platform::MappedView view = platform::OpenSharedMapping(std::string_view(ctx.blockName));
    if (!view.valid()) return false;
    // A block smaller than the layout is refused rather than read past its end.
    if (view.size < CpuSharedBlock::kBytes) {
        platform::CloseSharedMapping(view);
        return false;
    }
    CopySlots(ctx.mirror, view.base, 0, CpuSharedBlock::kInstructionSet);
    // The torture test never runs AVX-512 code: the mirror never holds 3.
    const uint64_t instructionSet = LoadSlot(view.base, CpuSharedBlock::kInstructionSet);
    ctx.Set(CpuSharedBlock::kInstructionSet, instructionSet == 3 ? 2 : instructionSet);
    CopySlots(ctx.mirror, view.base, CpuSharedBlock::kInstructionSet + 8, CpuSharedBlock::kControllerWrittenEnd);
    ctx.Set(CpuSharedBlock::kTotalIterations, ctx.iterationsFrozen.load(std::memory_order_acquire)
                                                  ? ctx.frozenIterations.load(std::memory_order_relaxed)
                                                  : TotalIterations(ctx));
    CopySlots(view.base, ctx.mirror, CpuSharedBlock::kStatus, CpuSharedBlock::kBytes);
    platform::CloseSharedMapping(view);
    return true;
}

}  // namespace vrax
