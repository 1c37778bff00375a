// cpu-bench: the CPU engine's throughput through the test controller.
//   torture: iterations per second of a steady-load torture run (one FFT
//            length) with one worker, then one worker per logical processor;
//   score:   the single-thread and the all-thread score runs.
// Compare with kit-bench at the same length for the kit's own figure.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ControllerBlock.h"
#include "CpuSharedBlock.h"
#include "EngineProcess.h"
#include "vrax/platform/Clock.h"

namespace {

using vrax::CpuSharedBlock;

// Holds one engine run: the shared block and the process that works on it. Start creates and fills
// the block before it launches the engine, which is handed the run id as its argument. As engine
// is declared after block, it is also destroyed first, so the block outlives the engine object.
struct Run {
    vraxctl::ControllerBlock block;
    vraxctl::EngineProcess engine;
    bool Start(const std::string& enginePath, uint64_t runKind, uint64_t workers, uint64_t dataSet) {
        const std::string id = vraxctl::NewRunId("bench");
        if (!block.Create(vraxctl::kCpuEngine.namePattern, id, vraxctl::kCpuEngine.blockBytes)) return false;
        block.WriteHeader(static_cast<uint32_t>(getpid()), runKind, 0, 0);
        const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
        block.Set(CpuSharedBlock::kThreadCount, workers);
        block.Set(CpuSharedBlock::kLogicalCpuCount, static_cast<uint64_t>(cpus));
        block.Set(CpuSharedBlock::kPhysicalCoreCount, static_cast<uint64_t>(cpus));
        block.Set(CpuSharedBlock::kDataSet, dataSet);
        block.Set(CpuSharedBlock::kLoadKind, 1);  // one length, one exponent
        block.Set(CpuSharedBlock::kInstructionSet, 2);
        block.Set(CpuSharedBlock::kScoreInstructionSet, 2);
        // Follows from the worker count, so on a machine with one logical processor the all-thread
        // score run is a single-thread run too.
        block.Set(CpuSharedBlock::kScoreSingleThread, workers == 1 ? 1 : 0);
        return engine.Start(enginePath, {id});
    }
};

double TortureRate(const std::string& engine, uint64_t workers, uint64_t dataSet, int seconds) {
    Run r;
    if (!r.Start(engine, 0, workers, dataSet)) return 0;
    vrax::platform::SleepMs(3000);  // set-up and the first squarings
    // The counter is read just before the clock at both ends, so the two spans match. The rate
    // divides by measured time, since a sleep may last longer than asked.
    const uint64_t i0 = r.block.Get(CpuSharedBlock::kTotalIterations);
    const int64_t t0 = vrax::platform::MonotonicNs();
    vrax::platform::SleepMs(static_cast<uint32_t>(seconds * 1000));
    const uint64_t i1 = r.block.Get(CpuSharedBlock::kTotalIterations);
    const int64_t t1 = vrax::platform::MonotonicNs();
    // A torture run gets a stop request here; Score sends none and waits for its run to end.
    r.block.RequestStop(false);
    r.engine.Wait(10000);
    // The block is refreshed once a second: the figure is good to about 1/seconds.
    return (i1 - i0) / ((t1 - t0) / 1e9);
}

// Starts run kind 1 with data set 0, waits for the engine, then reads the score from the block
// while r still holds it. A failed start gives 0, which main prints without dividing by it.
uint64_t Score(const std::string& engine, uint64_t workers) {
    Run r;
    if (!r.Start(engine, 1, workers, 0)) return 0;
    r.engine.Wait(60000);
    return r.block.ScoreField(vraxctl::kCpuEngine.statusOffset);
}

}  // namespace

int main(int argc, char** argv) {
    std::string engine = vraxctl::DefaultEnginePath("CpuVrax");
    int seconds = 10;
    uint64_t dataSet = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option given last without its value fails this test and ends at the usage text.
        if (a == "--engine" && i + 1 < argc) engine = argv[++i];
        else if (a == "--seconds" && i + 1 < argc) seconds = std::atoi(argv[++i]);
        else if (a == "--data-set" && i + 1 < argc) dataSet = std::strtoull(argv[++i], nullptr, 10);
        else {
            std::fprintf(stderr, "usage: cpu-bench [--engine PATH] [--seconds N] [--data-set 0|1|2]\n");
            return 2;
        }
    }
    const auto cpus = static_cast<uint64_t>(sysconf(_SC_NPROCESSORS_ONLN));
    const double one = TortureRate(engine, 1, dataSet, seconds);
    const double all = TortureRate(engine, cpus, dataSet, seconds);
    std::printf("torture, steady load of data set %llu:\n", (unsigned long long)dataSet);
    // A start that failed comes back as 0, hence the test before the division.
    std::printf("  1 worker          %12.0f squarings/s (%.4f ms each)\n", one, one > 0 ? 1000.0 / one : 0.0);
    std::printf("  %2llu workers        %12.0f squarings/s = %.2f x one worker (ideal %llu)\n",
                (unsigned long long)cpus, all, one > 0 ? all / one : 0.0, (unsigned long long)cpus);
    const uint64_t s1 = Score(engine, 1);
    const uint64_t sn = Score(engine, cpus);
    std::printf("score run (83839 at 4096, 10 s per worker):\n");
    // One score point counts as 100 squarings over 10 seconds: a score of 5000 prints 5000 * 100 /
    // 10 = 50000 squarings/s and 10000 / 500000 = 0.02 ms each.
    std::printf("  single thread     %8llu (%.0f squarings/s, %.4f ms each)\n", (unsigned long long)s1, s1 * 100 / 10.0,
                s1 ? 10000.0 / (s1 * 100.0) : 0.0);
    std::printf("  %2llu threads        %8llu = %.2f x single (ideal %llu)\n", (unsigned long long)cpus,
                (unsigned long long)sn, s1 ? double(sn) / s1 : 0.0, (unsigned long long)cpus);
    return 0;
}
