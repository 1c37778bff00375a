#include "MemEntry.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "Benchmark.h"
#include "MemTestContext.h"
#include "MemoryPool.h"
#include "StressTest.h"
#include "Suite.h"

namespace vrax {

MemRoad ChooseMemRoad(const MemTestContext& ctx) {
    if (ctx.Get(SharedBlockHeader::kRunKind) != 1) return MemRoad::Stress;
    return ctx.Get(MemSharedBlock::kBenchmarkType) == 3 ? MemRoad::Suite : MemRoad::Benchmark;
}

namespace {

int RunChosenRoad(MemTestContext& ctx) {
    // Without a watcher nobody would ever stop the run. The watcher ends the
    // process itself; a record it cannot build for want of memory is a
    // record that could not be posted.
    if (!ctx.watcherThread.Start([&ctx] {
            try {
                MemHost::WatchController(ctx);
            } catch (const std::exception&) {
                MemHost::ExitWithCode(ctx, kMemExitPostFailed);
            }
        }))
        return kMemExitSetupFailed;

    // The road is chosen once, on the settings of the first synchronisation.
    // Without a block they all read 0: the stress test with no threads,
    // which the pool refuses.
    const MemRoad road = ChooseMemRoad(ctx);
    if (road == MemRoad::Suite) {
        auto* options = new PageOptions();  // lives until exit
        RunSuite(EnableLockMemoryPrivilege(*options));
        MemHost::ExitWithCode(ctx, kMemExitSuiteDone);
    }

    auto* pool = new MemoryPool();  // never freed: the test memory lives until exit
    SetupMemoryPool(*pool, LowSigned32(ctx.Get(MemSharedBlock::kThreadCount)),
                    LowSigned32(ctx.Get(MemSharedBlock::kMbPerThread)));
    ctx.Set(MemSharedBlock::kPoolMb, pool->chunkCount * 4);

    if (road == MemRoad::Benchmark) {
        if (!RunBenchmarkMode(*pool)) return kMemExitSetupFailed;
        MemHost::ExitWithCode(ctx, kMemExitBenchmarkDone);
    }
    return RunStressMode(*pool);
}

}  // namespace

int VraxMemtestMain(const std::vector<std::u16string>& args) {
    if (args.size() != 2) return kMemExitWrongArguments;
    // A standard exception on the main thread (the pool's refusal, or no
    // memory for a record, a list or a thread) ends the run as a failed
    // set-up rather than by termination.
    try {
        MemTestContext& ctx = GetMemTestContext();
        if (!AttachRunBlock(ctx, "VraxMemtest", args[1])) return kMemExitWrongArguments;
        return RunChosenRoad(ctx);
    } catch (const std::exception&) {
        return kMemExitSetupFailed;
    }
}

}  // namespace vrax
