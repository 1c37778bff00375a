#include "StressTest.h"

#include <exception>

#include "MemTestContext.h"
#include "vrax/platform/Affinity.h"
#include "vrax/platform/Clock.h"
#include "vrax/platform/Memory.h"

namespace vrax {

inline constexpr int kExitStressSetup = 33;

bool UseAvxFamily(uint64_t useAvxSetting) { return useAvxSetting == 1 && CpuHasAvx2(); }

void StressWorkerAvx(StressWorker& w) { RunStressWorker<AvxFamily>(w); }
void StressWorkerSse(StressWorker& w) { RunStressWorker<SseFamily>(w); }

ProcessorPlacement PlaceOnProcessor(int32_t index, int32_t cpuCount, const std::vector<int32_t>& activePerGroup) {
    ProcessorPlacement where;
    int32_t base = 0;
    const auto groups = static_cast<int32_t>(activePerGroup.size());
    if (groups > 1) {
        int32_t total = 0;
        where.group = groups - 1;
        bool found = false;
        for (int32_t g = 0; g < groups; ++g) {
            if (total + activePerGroup[static_cast<size_t>(g)] > index) {
                where.group = g;
                base = total;
                found = true;
                break;
            }
            total += activePerGroup[static_cast<size_t>(g)];
        }
        if (!found) base = total;
        where.moveGroup = true;
    }
    where.bit = (cpuCount > 0 ? index % cpuCount : index) - base;
    return where;
}

void BindToProcessor(StressWorker& w, int32_t index) {
    std::vector<int32_t> perGroup;
    try {
        for (int32_t g = 0; g < w.processorGroupCount; ++g) perGroup.push_back(platform::ActiveProcessorCount(g));
    } catch (const std::exception&) {
        return;  // runs on this worker's thread: unpinned rather than ended
    }
    // Without a processor count the modulo has no divisor: spread over the
    // machine's own processors.
    const int32_t cpus = w.cpuCount > 0 ? w.cpuCount : platform::ActiveProcessorTotal();
    const ProcessorPlacement where = PlaceOnProcessor(index, cpus, perGroup);
    if (where.moveGroup) {
        platform::GroupAffinity now;
        if (platform::GetThreadGroupAffinity(now) && now.group != where.group)
            (void)platform::SetThreadGroupAffinity({now.mask, static_cast<uint16_t>(where.group)});
    }
    // A bit outside the group's mask width names no processor: run unpinned.
    if (where.bit >= 0 && where.bit < platform::kGroupWidth)
        (void)platform::SetThreadAffinityMask(uint64_t{1} << where.bit);
}

void PublishStressFigures(MemTestContext& ctx, const std::vector<StressWorker*>& workers) {
    uint64_t e = 0;
    uint64_t m = 999'999'999'999;
    for (const StressWorker* w : workers) {
        e += w->errors.load(std::memory_order_relaxed);
        const uint64_t p = w->passes.load(std::memory_order_relaxed);
        if (p < m) m = p;
    }
    ctx.totalErrors.store(e, std::memory_order_relaxed);
    ctx.Set(MemSharedBlock::kStressErrors, e);
    const uint64_t c = StressCycles(m);
    if (c != ctx.Get(MemSharedBlock::kStressCycles)) {
        if (c > ctx.highestCycles.load(std::memory_order_relaxed))
            ctx.highestCycles.store(c, std::memory_order_relaxed);
        ctx.Set(MemSharedBlock::kStressCycles, c);
    }
}

int RunStressMode(MemoryPool& pool) {
    MemTestContext& ctx = GetMemTestContext();
    (void)SyncSharedBlock(ctx);
    // The pool was built for the thread count of the entry's reading; a count
    // changed since then (or zero) cannot have more workers than lists.
    uint64_t n = ctx.Get(MemSharedBlock::kThreadCount);
    if (n == 0 || n > pool.threadChunks.size()) n = pool.threadChunks.size();
    const bool avx = UseAvxFamily(ctx.Get(MemSharedBlock::kUseAvx));
    const int32_t cpuCount = LowSigned32(ctx.Get(MemSharedBlock::kCpuCount));
    std::vector<StressWorker*>* workers = NewPoolWorkers<StressWorker>(
        pool, n, kStressScratchBytes,
        [avx, cpuCount](StressWorker& w) {
            w.accumulator = platform::CommitPages(kStressAccumulatorBytes);
            w.useAvx = avx;
            w.cpuCount = cpuCount;
            return w.accumulator != nullptr;
        },
        [avx](void* chunk, void* scratch) {
            if (avx)
                WritePagePatternAvx(0, chunk, scratch);
            else
                WritePagePatternSse(0, chunk, scratch);
        });
    if (!workers) return kExitStressSetup;

    for (StressWorker* w : *workers) {
        w->errors.store(0, std::memory_order_relaxed);
        w->passes.store(0, std::memory_order_relaxed);
        bool started = false;
        try {
            started = avx ? w->workerThread.Start([w] { StressWorkerAvx(*w); })
                          : w->workerThread.Start([w] { StressWorkerSse(*w); });
        } catch (const std::exception&) {
            started = false;
        }
        // A worker that is missing would hold the cycle count at 0 for ever.
        if (!started) return kExitStressSetup;
        platform::SleepMs(150);
    }

    for (;;) {
        platform::SleepMs(1000);
        PublishStressFigures(ctx, *workers);
    }
}

}  // namespace vrax
