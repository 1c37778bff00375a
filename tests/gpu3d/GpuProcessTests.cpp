// The GPU 3D engine as a real process driven through the test controller,
// on either system: on the software renderer (Linux), on Direct3D 11 (Wine's,
// on llvmpipe, under Xvfb). What only one system has is in
// GpuProcessTestsPosix.cpp and GpuProcessTestsWin32.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GpuProcessRun.h"
#include "ProcessTestSupport.h"

namespace {

using gpu3d_test::GpuRun;
using vraxctl::kGpuEngine;

TEST(GpuProcess, ArgumentsAreCheckedBeforeAnythingElse) {
    struct Case {
        std::vector<std::string> args;
        int code;
    };
    const Case cases[] = {{{}, 3}, {{"1", "2"}, 3}, {{"-1"}, 4}, {{"  -7x"}, 4}};
    for (const Case& c : cases) {
        GpuRun run;
        ASSERT_TRUE(run.Start({}, c.args));
        const vraxctl::ProcessEnd end = run.End(20000);
        EXPECT_EQ(end.code, c.code) << testing::PrintToString(c.args);
        EXPECT_EQ(end.status, vraxctl::ExitStatusFor(c.code)) << testing::PrintToString(c.args);
    }
}

TEST(GpuProcess, AnimatedLoadPublishesRatesAndPostsTheRecord) {
    GpuRun run;
    ASSERT_TRUE(run.CreateBlock({}));
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.WaitFor(120000, [&] { return run.Progress().latestFpsX100 != 0; }));
    const uint64_t first = run.Progress().firstFpsX100;
    EXPECT_NE(first, 0u);
    EXPECT_EQ(first % 100, 0u) << "whole frames per 1000 ms window";
    EXPECT_EQ(run.Progress().differingPixelCount, 0);
    run.block.RequestStop(true);
    const vraxctl::ProcessEnd end = run.End(30000);
    EXPECT_EQ(end.status, vraxctl::ExitStatusFor(300));
    EXPECT_EQ(run.Progress().firstFpsX100, first) << "written once";

    const vraxctl::OpenedRecord rec = process_test::ExpectPostedRecord(run.block, kGpuEngine.statusOffset, end);
    ASSERT_TRUE(rec.ok);
    EXPECT_EQ(rec.tag, "VRAXGpu;");
    ASSERT_EQ(rec.values.size(), 4u);
    EXPECT_LE(rec.signedValues[0], rec.signedValues[1]);
    EXPECT_GT(rec.signedValues[0], 1700000000000);
    EXPECT_EQ(rec.values[2], 0u);
    EXPECT_EQ(rec.values[3], 0u);
}

TEST(GpuProcess, StaticLoadAndLevelSevenRunAndStopWithoutResult) {
    vraxctl::GpuSettings settings;
    settings.renderMode = 2;
    settings.shaderLevel = 7;
    GpuRun run;
    ASSERT_TRUE(run.CreateBlock(settings));
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.WaitFor(120000, [&] { return run.Progress().firstFpsX100 != 0; }));
    run.block.RequestStop(false);
    const vraxctl::ProcessEnd end = run.End(30000);
    EXPECT_EQ(end.code, 200);
    EXPECT_EQ(end.status, vraxctl::ExitStatusFor(200));
    EXPECT_TRUE(run.block.ResultText(kGpuEngine.statusOffset).empty());
}

TEST(GpuProcess, WithoutABlockItRendersOnZeroSettingsAndEndsWith400) {
    // A non-numeric identifier reads as 0 and is used unchanged; no block
    // of that name exists, so the watcher's liveness test fails on pid 0.
    GpuRun run;
    const int64_t start = vrax::platform::MonotonicNs();
    ASSERT_TRUE(run.Start({}, {"abc" + run.runId}));
    const vraxctl::ProcessEnd end = run.End(60000);
    const double seconds = (vrax::platform::MonotonicNs() - start) / 1e9;
    EXPECT_EQ(end.status, vraxctl::ExitStatusFor(400));
    EXPECT_GT(seconds, 9.0);
    EXPECT_LT(seconds, 40.0);
}

// An OpenSSL configuration another program installed leaves the seal as it
// is: OpenSSL would obey it in its default context. One engine at a time:
// several software renderers side by side hold each other's frames back.
TEST(GpuProcessSealing, TheUsersOpenSslConfigurationLeavesTheRecordSealed) {
    for (const process_test::ForeignConfig& config : process_test::ForeignOpenSslConfigs()) {
        SCOPED_TRACE(config.what);
        GpuRun run;
        ASSERT_TRUE(run.CreateBlock({}));
        ASSERT_TRUE(run.Start({"OPENSSL_CONF=" + config.path}, {run.runId}));
        ASSERT_TRUE(run.WaitFor(120000, [&] { return run.Progress().firstFpsX100 != 0; }));
        run.block.RequestStop(true);
        const auto rec = process_test::ExpectPostedRecord(run.block, kGpuEngine.statusOffset, run.End(60000));
        EXPECT_EQ(rec.tag, "VRAXGpu;");
    }
}

}  // namespace
