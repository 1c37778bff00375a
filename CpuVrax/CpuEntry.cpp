#include "CpuEntry.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "CpuTestContext.h"
#include "Score.h"
#include "Torture.h"
#include "gwnum.h"

namespace vrax {

int CpuVraxMain(int argc, char** argv) {
    if (argc != 2) return kExitWrongArguments;
    CpuTestContext& ctx = GetCpuTestContext();
    // An identifier that does not fit would name some other block: refuse it
    // before any block is touched.
    if (!FormatBlockName(ctx, argv[1])) {
        std::fprintf(stderr, "CpuVrax: run identifier too long (at most 242 characters)\n");
        return kExitWrongArguments;
    }
    std::memset(ctx.mirror, 0, sizeof ctx.mirror);
    (void)SyncSharedBlock(ctx);
    // Without a watcher nobody would ever stop the run.
    if (!ctx.watcherThread.Start([&ctx] { CpuHost::WatchController(ctx); })) return kExitNoBlock;
    ctx.Set(CpuSharedBlock::kMemoryMb,
            MemoryFigureMb(ctx.Get(CpuSharedBlock::kDataSet), ctx.Get(CpuSharedBlock::kMemoryMode),
                           ctx.Get(CpuSharedBlock::kThreadCount)));
    if (!SyncSharedBlock(ctx)) return kExitNoBlock;

    if (ctx.Get(SharedBlockHeader::kRunKind) == 1) RunScoreMode();
    return RunTortureTest(ctx);
}

int RunTortureTest(CpuTestContext& ctx) {
    // No workers: nothing to run. More than the master's table holds: run
    // as many as it holds.
    const uint32_t requested = static_cast<uint32_t>(ctx.Get(CpuSharedBlock::kThreadCount));
    if (requested == 0) return 0;
    const int32_t workers = requested > static_cast<uint32_t>(kMaxTortureWorkers) ? kMaxTortureWorkers
                                                                                  : static_cast<int32_t>(requested);
    auto* start = new (std::nothrow) TortureStart{0, workers};
    if (!start) return 0;
    GwThread* master = gwthread_start(&TortureMasterEntry, start);
    if (!master) return 0;
    gwthread_wait(master);
    return 0;
}

}  // namespace vrax
