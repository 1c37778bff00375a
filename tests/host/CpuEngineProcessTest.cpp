// The CPU engine as a real process driven through the test controller.
#include "CpuProcessSupport.h"
#include "HostTestPlatform.h"
#include "ProcessTestSupport.h"

namespace {

using namespace cpu_process_test;

// A timeout or a death by signal fails the expectation here but doesn't stop the test. Without an
// end state it returns 0, which matches none of the refusal codes.
int64_t StatusOf(const std::vector<std::string>& args) {
    vraxctl::EngineProcess p;
    EXPECT_TRUE(p.Start(CPUVRAX_PATH, args));
    auto end = p.Wait(10000);
    EXPECT_TRUE(end && end->exited);
    return end ? end->code : 0;
}

TEST(CpuEngineProcess, StartUpRefusals) {
    // Exactly one argument is accepted: none and two are both refused with -333. A well-formed
    // name with no shared block behind it gets as far as opening it and ends with -222.
    EXPECT_EQ(StatusOf({}), -333);
    EXPECT_EQ(StatusOf({"a", "b"}), -333);
    EXPECT_EQ(StatusOf({std::string(243, 'x')}), -333);  // the name would not fit
    EXPECT_EQ(StatusOf({vraxctl::NewRunId("absent")}), -222);
}

TEST(CpuEngineProcess, StopWithResultPostsARecordThatOpens) {
    EngineRun r;
    r.block.Create(kCpuEngine.namePattern, r.runId, kCpuEngine.blockBytes);
    r.block.Set(CpuSharedBlock::kThreadCount, 2);
    const int64_t before = vrax::platform::SystemTimeMs();
    ASSERT_TRUE(r.Start());
    ASSERT_TRUE(r.WaitPublished());
    r.block.RequestStop(true);
    EXPECT_EQ(r.WaitPostedExitCode(), 300);
    const int64_t after = vrax::platform::SystemTimeMs();
    auto end = r.End();
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.status, vraxctl::ExitStatusFor(300));
    EXPECT_EQ(r.block.ExitCodeField(kCpuEngine.statusOffset), 300);
    EXPECT_EQ(end.code, 300);

    const std::string sealed = r.block.ResultText(kCpuEngine.statusOffset);
    ASSERT_EQ(sealed.size(), 684u);
    auto rec = vraxctl::OpenSealedRecord(sealed, VRAX_DEFAULT_PRIVATE_KEY);
    ASSERT_TRUE(rec.ok) << rec.error;
    EXPECT_EQ(rec.tag, "VRAXCpu;");
    ASSERT_EQ(rec.values.size(), 5u);
    process_test::ExpectRunTimes(rec, before, after);
    EXPECT_EQ(rec.values[2], 0u);  // highest slot
    EXPECT_EQ(rec.values[3], 0u);  // errors
    EXPECT_EQ(rec.values[4], r.block.Get(CpuSharedBlock::kTotalIterations));
}

// An OpenSSL configuration another program installed leaves the seal as it
// is: OpenSSL would obey it in its default context.
TEST(CpuEngineProcess, TheUsersOpenSslConfigurationLeavesTheRecordSealed) {
    for (const process_test::ForeignConfig& config : process_test::ForeignOpenSslConfigs()) {
        SCOPED_TRACE(config.what);
        EngineRun r;
        {
            process_test::OpenSslConfScope conf(config.path);
            ASSERT_TRUE(r.Start());
        }
        ASSERT_TRUE(r.WaitPublished());
        r.block.RequestStop(true);
        EXPECT_EQ(r.WaitPostedExitCode(), 300);
        const auto rec = process_test::ExpectPostedRecord(r.block, kCpuEngine.statusOffset, r.End());
        EXPECT_EQ(rec.tag, "VRAXCpu;");
    }
}

// The record cannot be sealed: 300 would claim a post.
TEST(CpuEngineProcess, ARecordThatCannotBeSealedEndsWith200AndSaysSo) {
    EngineRun r;
    ASSERT_TRUE(r.block.Create(kCpuEngine.namePattern, r.runId, kCpuEngine.blockBytes));
    r.block.Set(vrax::SharedBlockHeader::kControllerPid, vraxctl::OwnProcessId());
    r.block.Set(CpuSharedBlock::kThreadCount, 1);
    const std::string err = testing::TempDir() + "cpu-no-seal-" + r.runId + ".txt";
    ASSERT_TRUE(r.engine.Start(CPUVRAX_SEAL_REFUSED_PATH, {r.runId}, {}, err));
    ASSERT_TRUE(r.WaitPublished());
    r.block.RequestStop(true);
    // A busy machine delays the watcher's pass.
    process_test::ExpectRefusedSeal(r.block, kCpuEngine.statusOffset, r.End(20000), err);
}

TEST(CpuEngineProcess, StopWithoutResultEndsWith200AndPostsNothing) {
    for (uint64_t resultWanted : {0, 2}) {
        EngineRun r;
        ASSERT_TRUE(r.Start());
        ASSERT_TRUE(r.WaitPublished());
        r.block.Set(vrax::SharedBlockHeader::kResultWanted, resultWanted);
        r.block.Set(vrax::SharedBlockHeader::kStopRequest, 1);
        EXPECT_EQ(r.WaitPostedExitCode(), 200);
        EXPECT_EQ(r.End().code, 200);
        EXPECT_EQ(r.block.Get(kCpuEngine.statusOffset + vrax::SharedBlockStatus::kResultTextLength), 0u);
        EXPECT_EQ(r.block.GetText(kCpuEngine.statusOffset + vrax::SharedBlockStatus::kResultText, 2048),
                  std::string(2048, '\0'));
    }
}

// Workers that move to the next core at every look still read the
// processor tables when the watcher ends the process: the end must leave
// the statics they read alone. Meant for the sanitized builds.
TEST(CpuEngineProcess, AStopWhileWorkersCycleCoresEndsCleanly) {
    std::vector<std::unique_ptr<EngineRun>> runs;
    for (int i = 0; i < 6; ++i) {
        auto r = std::make_unique<EngineRun>();
        ASSERT_TRUE(r->block.Create(kCpuEngine.namePattern, r->runId, kCpuEngine.blockBytes));
        r->block.Set(CpuSharedBlock::kThreadCount, 2);
        r->block.Set(CpuSharedBlock::kCoreCycling, 1);
        r->block.Set(CpuSharedBlock::kCoreCyclingPeriodMs, 0);
        ASSERT_TRUE(r->Start());
        runs.push_back(std::move(r));
    }
    for (auto& r : runs) ASSERT_TRUE(r->WaitPublished());
    vrax::platform::SleepMs(300);  // the workers are squaring
    for (size_t i = 0; i < runs.size(); ++i) runs[i]->block.RequestStop(i % 2 == 1);
    for (size_t i = 0; i < runs.size(); ++i) {
        const auto end = runs[i]->End(10000);
        EXPECT_TRUE(end.exited) << "run " << i << ": signal " << end.status;
        EXPECT_EQ(end.code, i % 2 == 1 ? 300 : 200) << "run " << i;
    }
}

TEST(CpuEngineProcess, StopRequestTwoIsIgnored) {
    EngineRun r;
    ASSERT_TRUE(r.Start());
    ASSERT_TRUE(r.WaitPublished());
    r.block.Set(vrax::SharedBlockHeader::kStopRequest, 2);
    vrax::platform::SleepMs(2500);  // two watcher passes
    EXPECT_TRUE(r.engine.Running());
    r.block.RequestStop(false);
    EXPECT_EQ(r.WaitPostedExitCode(), 200);
    EXPECT_EQ(r.End().code, 200);
}

TEST(CpuEngineProcess, PublishesTheMemoryFigure) {
    struct Case {
        uint64_t dataSet, memoryMode, threads, mb;
    } cases[] = {{1, 0, 8, 1024}, {0, 1, 8, 0}, {1, 2, 4, 64}, {3, 0, 8, 0}, {2, 0, 3, 672}};
    std::vector<std::unique_ptr<EngineRun>> runs;
    for (const auto& c : cases) {
        auto r = std::make_unique<EngineRun>();
        ASSERT_TRUE(r->block.Create(kCpuEngine.namePattern, r->runId, kCpuEngine.blockBytes));
        r->block.Set(CpuSharedBlock::kDataSet, c.dataSet);
        r->block.Set(CpuSharedBlock::kMemoryMode, c.memoryMode);
        r->block.Set(CpuSharedBlock::kThreadCount, c.threads);
        ASSERT_TRUE(r->Start());
        runs.push_back(std::move(r));
    }
    // A figure of 0 is published as well: wait for the watcher's first pass.
    vrax::platform::SleepMs(1500);
    for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i]->block.Get(CpuSharedBlock::kMemoryMb), cases[i].mb) << i;
        runs[i]->block.RequestStop(false);
    }
    // Data set 3 has no FFT lengths: that torture test ends by itself with 0,
    // without passing the block.
    for (size_t i = 0; i < runs.size(); ++i) {
        if (cases[i].dataSet != 3) {
            EXPECT_EQ(runs[i]->WaitPostedExitCode(), 200) << i;
        }
        EXPECT_EQ(runs[i]->End().code, cases[i].dataSet == 3 ? 0 : 200) << i;
    }
}

// The waits below are the real ten seconds of the watcher, timed to its
// decision (the code in the block), not to the process end.
TEST(CpuEngineProcessSlow, ControllerPidZeroEndsWith400) {
    EngineRun r;
    const int64_t t0 = vrax::platform::MonotonicNs();
    ASSERT_TRUE(r.Start(0));
    EXPECT_EQ(r.WaitPostedExitCode(40000), 400);
    const double seconds = (vrax::platform::MonotonicNs() - t0) / 1e9;
    EXPECT_EQ(r.End().code, 400);
    EXPECT_GT(seconds, 9.0);
    EXPECT_LT(seconds, 30.0);
}

TEST(CpuEngineProcessSlow, ControllerThatDiesEndsTheRunWith400) {
    vraxctl::EngineProcess controller;  // stands in for the controller
    ASSERT_TRUE(controller.Start(STAND_IN_CONTROLLER_PATH, {"2000"}));
    EngineRun r;
    ASSERT_TRUE(r.Start(static_cast<uint32_t>(controller.Pid())));
    ASSERT_TRUE(r.WaitPublished());
    vrax::platform::SleepMs(1000);
    EXPECT_TRUE(r.engine.Running());
    const int64_t t0 = vrax::platform::MonotonicNs();
    ASSERT_TRUE(controller.Wait(5000));
    EXPECT_EQ(r.WaitPostedExitCode(40000), 400);
    const double seconds = (vrax::platform::MonotonicNs() - t0) / 1e9;
    EXPECT_EQ(r.End().code, 400);
    EXPECT_GT(seconds, 9.0);
    EXPECT_LT(seconds, 30.0);
}

}  // namespace
