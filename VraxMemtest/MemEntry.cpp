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

int VraxMemtestMain(const std::vector<std::u16string>& args) {
    if (args.size() != 2) return kMemExitWrongArguments;
    MemTestContext& ctx = GetMemTestContext();
    // An identifier that does not fit would name some other block: refuse it
    // before any block is touched.
    if (!FormatBlockName(ctx, args[1])) {
        std::fprintf(stderr, "VraxMemtest: run identifier too long (at most 238 characters)\n");
        return kMemExitWrongArguments;
    }
    std::memset(ctx.mirror, 0, sizeof ctx.mirror);
    (void)SyncSharedBlock(ctx);
    // Without a watcher nobody would ever stop the run.
    if (!ctx.watcherThread.Start([&ctx] { MemHost::WatchController(ctx); })) return kMemExitSetupFailed;

    // The road is chosen once, on the settings of the first synchronisation.
    // Without a block they all read 0: the stress test with no threads,
    // which the pool refuses.
    const bool measuring = ctx.Get(SharedBlockHeader::kRunKind) == 1;
    if (measuring && ctx.Get(MemSharedBlock::kBenchmarkType) == 3) {
        auto* options = new PageOptions();  // lives until exit
        RunSuite(EnableLockMemoryPrivilege(*options));
        MemHost::ExitWithCode(ctx, kMemExitSuiteDone);
    }

    MemoryPool* pool = nullptr;
    try {
        pool = new MemoryPool();  // never freed: the test memory lives until exit
        SetupMemoryPool(*pool, static_cast<int32_t>(static_cast<uint32_t>(ctx.Get(MemSharedBlock::kThreadCount))),
                        static_cast<int32_t>(static_cast<uint32_t>(ctx.Get(MemSharedBlock::kMbPerThread))));
    } catch (const std::exception&) {
        return kMemExitSetupFailed;
    }
    ctx.Set(MemSharedBlock::kPoolMb, pool->chunkCount * 4);

    if (measuring) {
        if (!RunBenchmarkMode(*pool)) return kMemExitSetupFailed;
        MemHost::ExitWithCode(ctx, kMemExitBenchmarkDone);
    }
    return RunStressMode(*pool);
}

}  // namespace vrax
