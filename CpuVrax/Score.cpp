#include "Score.h"

#include <ctime>
#include <exception>
#include <new>

#include "CpuDiscovery.h"
#include "CpuTestContext.h"
#include "CrtRand.h"
#include "LucasTest.h"
#include "ResultRecord.h"
#include "StartGate.h"
#include "TestSettings.h"
#include "VraxEncrypt.h"
#include "gwnum.h"
#include "vrax/platform/Affinity.h"
#include "vrax/platform/Clock.h"

namespace vrax {

uint32_t ScoreWeakMask(uint32_t instructionSet) {
    switch (instructionSet) {
        case 1: return 0x128000;
        case 2: return 0x100000;
        case 3: return 0;
        default: return 0x12C000;
    }
}

int64_t ScoreFromCounts(const std::vector<int64_t>& counts) {
    int64_t sum = 0;
    for (int64_t c : counts) sum += c;
    return ScoreFromTotal(sum);
}

int64_t ScoreFromTotal(int64_t squarings) { return squarings / 100; }

bool SquaringCounts(int64_t elapsedNs, uint32_t durationMs) { return elapsedNs / 1000000 <= int64_t{durationMs}; }

std::string ScoreRecordText(int32_t score, int32_t marker) {
    const auto sum = static_cast<int32_t>(static_cast<uint32_t>(score) + static_cast<uint32_t>(marker));
    return std::string(kCpuRecordTag) + std::to_string(sum) + ";" + std::to_string(marker);
}

int32_t TimeLucasLehmer(int32_t workerIndex, const PriorityInfo& priorityInfo, uint32_t fftLength, uint32_t exponent,
                        uint32_t durationMs, uint32_t weakMask, int64_t& iterations) {
    StartGate& gate = StartGate::Instance();
    if (gate.groupCount() > 1) {
        int32_t group = 0;
        int64_t total = 0;
        for (int32_t g = 0; g < gate.groupCount(); ++g) {
            group = g;
            total += platform::ActiveProcessorCount(g);
            if (total > workerIndex) break;
        }
        platform::GroupAffinity current;
        if (platform::GetThreadGroupAffinity(current) && current.group != group) {
            current.group = static_cast<uint16_t>(group);
            (void)platform::SetThreadGroupAffinity(current);
        }
    }
    const int32_t threadsPerTest = GetTestSetting(keys::TortureThreadsPerTest, 1);

    // A worker that cannot set up still arrives, so the others are released.
    auto arrive = [&] {
        if (gate.expectedCount() != 1) gate.Arrive(workerIndex);
    };
    LucasTestState state;
    InitKitHandle(state.handle);
    Gwhandle& h = state.handle;
    h.cpuFlags &= ~weakMask;
    h.useBenchStore = 0;
    h.alternateImpl = 1;
    h.threads = threadsPerTest;
    h.helperCallback = &KitThreadCallback;
    h.helperData = const_cast<PriorityInfo*>(&priorityInfo);
    h.memoryBlock = nullptr;
    h.memoryBlockBytes = 0;
    const int32_t setup = SetupLucasTest(exponent, fftLength, state);
    if (setup != kLucasDone) {
        arrive();
        return setup;
    }
    h.sumTolerance *= 2;
    gwnum* list = new (std::nothrow) gwnum[1];
    if (!list) {
        gwfree(&h, state.s);
        gwdone(&h);
        arrive();
        return kLucasNoMemoryForList;
    }
    list[0] = state.s;
    gwset_double(&h, 4.0, state.s);
    arrive();

    int64_t count = 0;
    const int64_t t0 = platform::MonotonicNs();
    for (uint32_t j = 0; j < kForcedSquarings; ++j) {
        h.normalizeMode = 1;
        gwstart_next_fft(&h, j != kForcedSquarings - 1);
        gwset_addin(&h, -2);
        gwsquare(&h, state.s, state.s);
        if (!SquaringCounts(platform::MonotonicNs() - t0, durationMs)) break;
        ++count;
    }
    gwfree(&h, state.s);
    gwdone(&h);
    delete[] list;
    iterations = count;
    return 0;
}

void ScoreWorker(ScoreJob& job) {
    const uint32_t weakMask = ScoreWeakMask(job.scoreInstructionSet);
    PriorityInfo info{static_cast<int32_t>(job.workerIndex), 0, static_cast<int32_t>(job.workerTotal),
                      GetTestSetting(keys::TortureTestThreads, 1)};
    SetWorkerPriority(info);
    int64_t iterations = 0;
    (void)TimeLucasLehmer(static_cast<int32_t>(job.workerIndex), info, kScoreFftLength, kScoreExponent,
                          kScoreDurationMs, weakMask, iterations);
    job.iterationCount = static_cast<int64_t>(static_cast<int32_t>(iterations));
}

namespace {

// Nothing may escape a thread body: a worker that throws counts what its job
// holds, and a master that throws leaves the job's count as it stands.
void ScoreWorkerEntry(void* arg) {
    try {
        ScoreWorker(*static_cast<ScoreJob*>(arg));
    } catch (const std::exception&) {
    }
}
void ScoreMasterEntry(void* arg) {
    try {
        ScoreMaster(*static_cast<ScoreJob*>(arg));
    } catch (const std::exception&) {
    }
}

}  // namespace

void ScoreMaster(ScoreJob& job) {
    LoadProcessTopology();
    GatherCpuInfo();
    std::vector<std::pair<GwThread*, ScoreJob*>> threads;
    try {
        threads.reserve(job.workerTotal);
    } catch (const std::exception&) {
        // No room to keep the threads: the master's own worker runs alone.
        if (job.workerTotal > 1) {
            StartGate::Instance().ArriveWithoutWaiting(static_cast<int32_t>(job.workerTotal - 1));
            job.workerTotal = 1;
        }
    }
    for (uint32_t i = 1; i < job.workerTotal; ++i) {
        auto* copy = new (std::nothrow) ScoreJob(job);
        GwThread* t = copy ? (copy->workerIndex = i, StartKitThread(&ScoreWorkerEntry, copy)) : nullptr;
        if (!t) {
            // The workers that will not run are counted in at the gate, so
            // those that do are released and the run completes with less.
            StartGate::Instance().ArriveWithoutWaiting(static_cast<int32_t>(job.workerTotal - i));
            break;
        }
        threads.emplace_back(t, copy);
    }
    job.workerIndex = 0;
    ScoreWorker(job);
    int64_t total = job.iterationCount;
    for (auto& [t, copy] : threads) {
        gwthread_wait(t);
        total += copy->iterationCount;
    }
    job.iterationCount = ScoreFromTotal(total);
}

int32_t ScoreThreadCount(uint64_t scoreSingleThread, uint64_t logicalCpuCount) {
    if (scoreSingleThread == 1) return 1;
    const auto n = static_cast<int32_t>(static_cast<uint32_t>(logicalCpuCount));
    // The master has 1024 thread slots.
    return n < 0 ? 0 : n > kMaxScoreWorkers ? kMaxScoreWorkers : n;
}

int32_t RunScoreThreads(int32_t threadCount, uint32_t instructionSet) {
    if (threadCount > kMaxScoreWorkers) threadCount = kMaxScoreWorkers;
    if (threadCount < 0) threadCount = 0;
    auto* job = new (std::nothrow) ScoreJob();
    StartGate& gate = StartGate::Instance();
    if (!job) return 0;  // nothing can run: a score of 0
    job->workerTotal = static_cast<uint32_t>(threadCount);
    job->scoreInstructionSet = instructionSet;
    gate.ResetArrived();
    gate.SetExpectedCount(threadCount);
    if (threadCount != 1) gate.Arm(threadCount);
    GwThread* master = StartKitThread(&ScoreMasterEntry, job);
    if (!master) return 0;
    gwthread_wait(master);
    return static_cast<int32_t>(job->iterationCount);
}

void RunScoreMode() {
    CpuTestContext& ctx = GetCpuTestContext();
    const int32_t threads =
        ScoreThreadCount(ctx.Get(CpuSharedBlock::kScoreSingleThread), ctx.Get(CpuSharedBlock::kLogicalCpuCount));
    const auto instructionSet = static_cast<uint32_t>(ctx.Get(CpuSharedBlock::kScoreInstructionSet));
    const int32_t score = RunScoreThreads(threads, instructionSet);
    CrtSrand(static_cast<uint32_t>(std::time(nullptr)));
    const auto d = static_cast<int32_t>(RecordMarker());
    const std::string sealed = SealRecord(ScoreRecordText(score, d));
    if (sealed.empty()) CpuHost::EndUnsealed(ctx);
    (void)CpuHost::PostScore(ctx, static_cast<uint64_t>(static_cast<int64_t>(score)), sealed);
    CpuHost::ExitWithCode(ctx, 300);
}

}  // namespace vrax
