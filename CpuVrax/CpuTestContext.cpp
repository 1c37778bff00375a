#include "CpuTestContext.h"

namespace vrax {

CpuTestContext& GetCpuTestContext() { return ProcessContext<CpuTestContext>(); }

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
    return ExchangeSharedBlock(ctx, [&ctx](const void* block) {
        CopySlots(ctx.mirror, block, 0, CpuSharedBlock::kInstructionSet);
        // The torture test never runs AVX-512 code: the mirror never holds 3.
        const uint64_t instructionSet = LoadSlot(block, CpuSharedBlock::kInstructionSet);
        ctx.Set(CpuSharedBlock::kInstructionSet, instructionSet == 3 ? 2 : instructionSet);
        CopySlots(ctx.mirror, block, CpuSharedBlock::kInstructionSet + 8, CpuSharedBlock::kControllerWrittenEnd);
        ctx.Set(CpuSharedBlock::kTotalIterations, ctx.iterationsFrozen.load(std::memory_order_acquire)
                                                      ? ctx.frozenIterations.load(std::memory_order_relaxed)
                                                      : TotalIterations(ctx));
    });
}

}  // namespace vrax
