#include "CpuEntry.h"

#include <cstdio>
#include <exception>
#include <cstring>
#include <new>

#include "CpuTestContext.h"
#include "LucasTest.h"
#include "Score.h"
#include "Torture.h"
#include "gwnum.h"

namespace vrax {

namespace {

int RunEngine(int argc, char** argv) {
    if (argc != 2) return kExitWrongArguments;
    CpuTestContext& ctx = GetCpuTestContext();
    if (!AttachRunBlock(ctx, "CpuVrax", argv[1])) return kExitWrongArguments;
    // Without a watcher nobody would ever stop the run.
    if (!ctx.watcherThread.Start([&ctx] {
            // A final record that cannot be built (no memory) is not posted.
            try {
                CpuHost::WatchController(ctx);
            } catch (const std::exception&) {
                CpuHost::ExitWithCode(ctx, 200);
            }
        }))
        return kExitNoBlock;
    ctx.Set(CpuSharedBlock::kMemoryMb,
            MemoryFigureMb(ctx.Get(CpuSharedBlock::kDataSet), ctx.Get(CpuSharedBlock::kMemoryMode),
                           ctx.Get(CpuSharedBlock::kThreadCount)));
    if (!SyncSharedBlock(ctx)) return kExitNoBlock;

    if (ctx.Get(SharedBlockHeader::kRunKind) == 1) RunScoreMode();
    return RunTortureTest(ctx);
}

}  // namespace

int CpuVraxMain(int argc, char** argv) {
    // Memory that runs out on the main thread ends the run as a start record
    // that cannot be allocated does.
    try {
        return RunEngine(argc, argv);
    } catch (const std::exception&) {
        return 0;
    }
}

int RunTortureTest(CpuTestContext& ctx) {
    // No workers: nothing to run. More than the master's table holds: run
    // as many as it holds.
    const int32_t workers = TortureWorkerCount(ctx.Get(CpuSharedBlock::kThreadCount));
    if (workers == 0) return 0;
    auto* start = new (std::nothrow) TortureStart{0, workers};
    if (!start) return 0;
    GwThread* master = StartKitThread(&TortureMasterEntry, start);
    if (!master) return 0;
    gwthread_wait(master);
    return 0;
}

}  // namespace vrax
