#include "MemEntry.h"

#include <cstdio>
#include <cstring>
#include <exception>

#include "MemTestContext.h"
#include "MemoryPool.h"
#include "StressTest.h"

namespace vrax {

namespace {

// The measuring roads (benchmark and suite) are not part of this engine yet:
// such a run holds its pool, if any, and waits for the controller's stop,
// which the watcher answers as in any run.
[[noreturn]] void AwaitStop(MemTestContext& ctx) {
    ctx.watcherThread.Join();
    std::terminate();  // the watcher ends the process; it never returns
}

}  // namespace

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
    if (measuring && ctx.Get(MemSharedBlock::kBenchmarkType) == 3) AwaitStop(ctx);

    MemoryPool* pool = nullptr;
    try {
        pool = new MemoryPool();  // never freed: the test memory lives until exit
        SetupMemoryPool(*pool, static_cast<int32_t>(static_cast<uint32_t>(ctx.Get(MemSharedBlock::kThreadCount))),
                        static_cast<int32_t>(static_cast<uint32_t>(ctx.Get(MemSharedBlock::kMbPerThread))));
    } catch (const std::exception&) {
        return kMemExitSetupFailed;
    }
    ctx.Set(MemSharedBlock::kPoolMb, pool->chunkCount * 4);

    if (measuring) AwaitStop(ctx);
    return RunStressMode(*pool);
}

}  // namespace vrax
