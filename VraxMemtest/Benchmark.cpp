#include "Benchmark.h"

#include <ctime>
#include <exception>

#include "CrtRand.h"
#include "MemTestContext.h"
#include "ResultRecord.h"
#include "VraxEncrypt.h"
#include "vrax/platform/Affinity.h"
#include "vrax/platform/Memory.h"

namespace vrax {

int32_t BenchmarkGroupOf(int32_t index, const std::vector<int32_t>& activePerGroup) {
    int32_t total = 0;
    for (size_t g = 0; g < activePerGroup.size(); ++g) {
        total += activePerGroup[g];
        if (total > index) return static_cast<int32_t>(g);
    }
    return activePerGroup.empty() ? 0 : static_cast<int32_t>(activePerGroup.size() - 1);
}

void BindToProcessorGroup(BenchmarkWorker& w) {
    if (w.processorGroupCount <= 1) return;
    std::vector<int32_t> perGroup;
    try {
        for (int32_t g = 0; g < w.processorGroupCount; ++g) perGroup.push_back(platform::ActiveProcessorCount(g));
    } catch (const std::exception&) {
        return;  // runs on the worker's thread: left where the system put it
    }
    const int32_t target = BenchmarkGroupOf(w.workerIndex, perGroup);
    platform::GroupAffinity now;
    if (!platform::GetThreadGroupAffinity(now) || now.group == target) return;
    // Only the group changes: within it the system schedules freely.
    (void)platform::SetThreadGroupAffinity({now.mask, static_cast<uint16_t>(target)});
}

void BenchmarkReadWorker(BenchmarkWorker& w, int64_t runNs) {
    BindToProcessorGroup(w);
    BenchmarkReadLoop(w, runNs, platform::MonotonicNs);
}

void BenchmarkWriteWorker(BenchmarkWorker& w, int64_t runNs) {
    BindToProcessorGroup(w);
    BenchmarkWriteLoop(w, runNs, platform::MonotonicNs);
}

uint64_t RunBenchmarkThreads(std::vector<BenchmarkWorker*>& workers, int32_t type, int64_t runNs) {
    if (type < 0 || type > 2) return 0;
    for (BenchmarkWorker* w : workers) {
        if (type != 1) w->reads = 0;
        if (type != 0) w->writes = 0;
    }
    for (BenchmarkWorker* w : workers) {
        const bool reads = type == 0 || (type == 2 && w->workerIndex % 2 != 0);
        try {
            if (reads)
                (void)w->workerThread.Start([w, runNs] { BenchmarkReadWorker(*w, runNs); });
            else
                (void)w->workerThread.Start([w, runNs] { BenchmarkWriteWorker(*w, runNs); });
        } catch (const std::exception&) {
            // Not started: this worker counts nothing.
        }
    }
    uint64_t sum = 0;
    for (BenchmarkWorker* w : workers) {
        w->workerThread.Join();
        switch (type) {
            case 0: sum += w->reads; break;
            case 1: sum += w->writes; break;
            default: sum += w->reads != 0 ? w->reads : w->writes; break;
        }
    }
    return sum;
}

std::string BenchmarkRecordText(uint64_t score, uint64_t marker) {
    return ResultRecord(kMemRecordTag, marker).AddUnsigned(score).Text();
}

bool RunBenchmarkMode(MemoryPool& pool) {
    MemTestContext& ctx = GetMemTestContext();
    // The pool holds one list per thread of the entry's reading.
    uint64_t n = ctx.Get(MemSharedBlock::kThreadCount);
    if (n > pool.threadChunks.size()) n = pool.threadChunks.size();
    std::vector<BenchmarkWorker*>* workers = NewPoolWorkers<BenchmarkWorker>(
        pool, n, kBenchmarkScratchBytes, [](BenchmarkWorker&) { return true; },
        [](void* chunk, void* scratch) { WritePagePatternSse(0, chunk, scratch); });
    if (!workers) return false;

    const int32_t type = LowSigned32(ctx.Get(MemSharedBlock::kBenchmarkType));
    const uint64_t score = RunBenchmarkThreads(*workers, type);

    CrtSrand(static_cast<uint32_t>(std::time(nullptr)));
    const uint64_t d = RecordMarker();
    const std::string sealed = SealRecord(BenchmarkRecordText(score, d));
    if (sealed.empty()) MemHost::EndUnsealed(ctx);
    MemHost::PostScore(ctx, score, sealed);
    return true;
}

}  // namespace vrax
