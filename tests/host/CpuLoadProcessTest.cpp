// The CPU engine's loads as real processes: their idle-priority workers get
// the processor only when nothing else wants it, so these run on their own.
#include "CpuProcessSupport.h"
#include "HostTestPlatform.h"
#include "ProcessTestSupport.h"

using namespace cpu_process_test;

namespace {

// A torture run's block with one worker per logical processor on the 256-bit code.
bool CreateAllProcessorBlock(EngineRun& r, long cpus, uint64_t dataSet) {
    if (!r.block.Create(kCpuEngine.namePattern, r.runId, kCpuEngine.blockBytes)) return false;
    r.block.Set(CpuSharedBlock::kThreadCount, static_cast<uint64_t>(cpus));
    r.block.Set(CpuSharedBlock::kLogicalCpuCount, static_cast<uint64_t>(cpus));
    r.block.Set(CpuSharedBlock::kPhysicalCoreCount, static_cast<uint64_t>(cpus));
    r.block.Set(CpuSharedBlock::kDataSet, dataSet);
    r.block.Set(CpuSharedBlock::kInstructionSet, 2);
    return true;
}

TEST(CpuTortureProcess, DataSetOutsideTheTableEndsWithZeroAtOnce) {
    EngineRun r;
    ASSERT_TRUE(r.block.Create(kCpuEngine.namePattern, r.runId, kCpuEngine.blockBytes));
    r.block.Set(CpuSharedBlock::kDataSet, 3);
    r.block.Set(CpuSharedBlock::kThreadCount, 2);
    ASSERT_TRUE(r.Start());
    auto end = r.End();
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(r.block.ExitCodeField(kCpuEngine.statusOffset), 0);  // this end does not pass the block
}

TEST(CpuTortureProcess, EveryLogicalProcessorSquaresAndTheRecordCountsIt) {
    const long cpus = host_test::ProcessorCount();
    EngineRun r;
    ASSERT_TRUE(CreateAllProcessorBlock(r, cpus, 0));
    ASSERT_TRUE(r.Start());
    ASSERT_TRUE(r.WaitPublished());
    uint64_t last = 0;
    // Samples 1.5 s apart always straddle a watcher pass.
    for (int second = 0; second < 4; ++second) {
        vrax::platform::SleepMs(1500);
        const uint64_t now = r.block.Get(CpuSharedBlock::kTotalIterations);
        if (second > 0) {
            EXPECT_GT(now, last) << "second " << second;
        }
        last = now;
    }
    uint64_t errors = 0;
    for (size_t c = 0; c < CpuSharedBlock::kCpuErrorCountEntries; ++c) errors += r.block.Get(CpuSharedBlock::CpuErrorCount(c));
    EXPECT_EQ(errors, 0u);
    r.block.RequestStop(true);
    EXPECT_EQ(r.WaitPostedExitCode(), 300);
    EXPECT_EQ(r.End().code, 300);
    auto rec = vraxctl::OpenSealedRecord(r.block.ResultText(kCpuEngine.statusOffset), VRAX_DEFAULT_PRIVATE_KEY);
    ASSERT_TRUE(rec.ok) << rec.error;
    ASSERT_EQ(rec.values.size(), 5u);
    EXPECT_EQ(rec.values[2], r.block.Get(CpuSharedBlock::kCurrentSlot));  // every worker is in slot 0
    EXPECT_EQ(rec.values[3], 0u);
    EXPECT_GE(rec.values[4], last);
}

}  // namespace
namespace {

// The score runs take the real ten seconds; they run in parallel.
struct ScoreCase {
    bool single;
};

void RunScore(bool single, bool stopWithResultHalfway) {
    EngineRun r;
    ASSERT_TRUE(r.block.Create(kCpuEngine.namePattern, r.runId, kCpuEngine.blockBytes));
    r.block.Set(vrax::SharedBlockHeader::kRunKind, 1);
    r.block.Set(CpuSharedBlock::kScoreSingleThread, single ? 1 : 0);
    r.block.Set(CpuSharedBlock::kLogicalCpuCount, static_cast<uint64_t>(host_test::ProcessorCount()));
    r.block.Set(CpuSharedBlock::kScoreInstructionSet, 2);
    ASSERT_TRUE(r.Start());
    if (stopWithResultHalfway) {
        ASSERT_TRUE(r.WaitPublished());
        vrax::platform::SleepMs(3000);
        r.block.RequestStop(true);
    }
    // Set-up, the ten seconds and the join, at idle priority.
    EXPECT_EQ(r.WaitPostedExitCode(90000), 300);
    EXPECT_EQ(r.End().code, 300);
    auto rec = vraxctl::OpenSealedRecord(r.block.ResultText(kCpuEngine.statusOffset), VRAX_DEFAULT_PRIVATE_KEY);
    ASSERT_TRUE(rec.ok) << rec.error;
    EXPECT_EQ(rec.tag, "VRAXCpu;");
    if (stopWithResultHalfway) {
        // The torture record: the score workers count in counters of their own.
        ASSERT_EQ(rec.values.size(), 5u);
        EXPECT_EQ(rec.raw[2], rec.marker);
        EXPECT_EQ(rec.raw[3], rec.marker);
        EXPECT_EQ(rec.raw[4], rec.marker);
        EXPECT_EQ(r.block.ScoreField(kCpuEngine.statusOffset), 0u);
    } else {
        ASSERT_EQ(rec.values.size(), 1u);
        EXPECT_GT(rec.signedValues[0], 0);
        EXPECT_EQ(static_cast<int64_t>(r.block.ScoreField(kCpuEngine.statusOffset)), rec.signedValues[0]);
        std::printf("%s score %lld\n", single ? "single-thread" : "all-thread", (long long)rec.signedValues[0]);
    }
}

TEST(CpuScoreProcess, SingleThreadRunPostsItsScore) { RunScore(true, false); }
TEST(CpuScoreProcess, AllThreadRunPostsItsScore) { RunScore(false, false); }
TEST(CpuScoreProcess, StopWithResultDuringTheRunPostsTheTortureRecord) { RunScore(false, true); }

// The finished score run whose record cannot be sealed must not claim a
// posted record.
TEST(CpuScoreProcess, AScoreThatCannotBeSealedEndsWith200) {
    EngineRun r;
    ASSERT_TRUE(r.block.Create(kCpuEngine.namePattern, r.runId, kCpuEngine.blockBytes));
    r.block.Set(vrax::SharedBlockHeader::kRunKind, 1);
    r.block.Set(CpuSharedBlock::kScoreSingleThread, 1);
    r.block.Set(CpuSharedBlock::kScoreInstructionSet, 2);
    ASSERT_TRUE(r.Start(vraxctl::OwnProcessId(), CPUVRAX_SEAL_REFUSED_PATH));
    EXPECT_EQ(r.WaitPostedExitCode(90000), 200);
    process_test::ExpectRefusedSeal(r.block, kCpuEngine.statusOffset, r.End());
}

}  // namespace


namespace {

void MinuteOfTorture(uint64_t dataSet) {
    const long cpus = host_test::ProcessorCount();
    EngineRun r;
    ASSERT_TRUE(CreateAllProcessorBlock(r, cpus, dataSet));
    ASSERT_TRUE(r.Start());
    ASSERT_TRUE(r.WaitPublished());
    vrax::platform::SleepMs(5000);  // set-up of every worker
    const auto before = host_test::IdleThreadSeconds(r.engine.Pid());
    const int64_t t0 = vrax::platform::MonotonicNs();
    uint64_t last = r.block.Get(CpuSharedBlock::kTotalIterations);
    for (int i = 0; i < 20; ++i) {
        vrax::platform::SleepMs(3000);
        const uint64_t now = r.block.Get(CpuSharedBlock::kTotalIterations);
        EXPECT_GT(now, last) << "after " << 3 * (i + 1) << " s";
        last = now;
    }
    const auto after = host_test::IdleThreadSeconds(r.engine.Pid());
    const double wall = (vrax::platform::MonotonicNs() - t0) / 1e9;
    uint64_t errors = 0;
    for (size_t c = 0; c < CpuSharedBlock::kCpuErrorCountEntries; ++c) errors += r.block.Get(CpuSharedBlock::CpuErrorCount(c));
    EXPECT_EQ(errors, 0u);

    // Every worker squared: each idle-priority thread gained processor time.
    EXPECT_EQ(static_cast<long>(after.size()), cpus);
    double busy = 0;
    for (const auto& [tid, seconds] : after) {
        auto b = before.find(tid);
        const double gained = seconds - (b == before.end() ? 0 : b->second);
        EXPECT_GT(gained, 0) << "worker thread " << tid;
        busy += gained;
    }
    std::printf("data set %llu: %ld workers busy %.0f%% of %.0f s on average, %llu squarings\n",
                (unsigned long long)dataSet, cpus, 100.0 * busy / (wall * cpus), wall, (unsigned long long)last);
    r.block.RequestStop(true);
    EXPECT_EQ(r.WaitPostedExitCode(), 300);
    EXPECT_EQ(r.End().code, 300);
    auto rec = vraxctl::OpenSealedRecord(r.block.ResultText(kCpuEngine.statusOffset), VRAX_DEFAULT_PRIVATE_KEY);
    ASSERT_TRUE(rec.ok) << rec.error;
    ASSERT_EQ(rec.values.size(), 5u);
    EXPECT_EQ(rec.values[3], 0u);
    EXPECT_GE(rec.values[4], last);
    EXPECT_GE(rec.values[2], r.block.Get(CpuSharedBlock::kCurrentSlot));
}

TEST(CpuTortureSlow, AMinuteOfDataSetZeroOnEveryProcessorCountsNoError) { MinuteOfTorture(0); }
TEST(CpuTortureSlow, AMinuteOfDataSetOneOnEveryProcessorCountsNoError) { MinuteOfTorture(1); }

// A count whose 32-bit memory product wraps once ran 1,024 workers that
// hunted for terabytes and never squared.
TEST(CpuTortureProcess, ThreadCountMinusOneRunsTheTableOfWorkersAndSquares) {
    const long cpus = host_test::ProcessorCount();
    EngineRun r;
    ASSERT_TRUE(CreateAllProcessorBlock(r, cpus, 0));
    r.block.Set(CpuSharedBlock::kThreadCount, ~0ull);
    ASSERT_TRUE(r.Start());
    ASSERT_TRUE(r.WaitPublished());
    EXPECT_EQ(r.block.Get(CpuSharedBlock::kMemoryMb), 8 * ~0ull);  // the whole slot, modulo 2^64
    uint64_t squarings = 0;
    for (int i = 0; i < 300 && squarings == 0; ++i) {
        vrax::platform::SleepMs(100);
        squarings = r.block.Get(CpuSharedBlock::kTotalIterations);
    }
    EXPECT_GT(squarings, 0u) << "no squaring within 30 s";
    // The master goes on starting its 1,024 workers while the first square
    // (slowly: their page faults share the address space's lock with its
    // thread starts): more of them than there are processors.
    EXPECT_GT(host_test::ThreadCount(r.engine.Pid()), static_cast<size_t>(cpus) + 3);
    r.block.RequestStop(true);
    EXPECT_EQ(r.WaitPostedExitCode(), 300);
    EXPECT_EQ(r.End().code, 300);
}

}  // namespace
