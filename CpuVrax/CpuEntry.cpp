#include "CpuEntry.h"

#include <cstdio>
#include <cstring>

#include "CpuTestContext.h"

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

    // The measuring run and the torture test come next; until they exist
    // the engine idles under its watcher, which ends the process.
    ctx.watcherThread.Join();
    return 0;
}

}  // namespace vrax
