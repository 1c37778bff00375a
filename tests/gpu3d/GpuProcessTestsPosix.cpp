// The GPU 3D engine as a real process on Linux, on the software renderer:
// what only this system has (a renderer shim, the process's memory, signals).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ControllerBlock.h"
#include "EngineProcess.h"
#include "GpuEngine.h"
#include "GpuProcessRun.h"
#include "RecordOpener.h"
#include "vrax/platform/Clock.h"

namespace {

using vraxctl::kGpuEngine;

using gpu3d_test::GpuRun;

int ShimReadbacks(const std::string& log) {
    std::ifstream in(log);
    int n = 0;
    return in >> n ? n : 0;
}

TEST(GpuProcess, ArtefactCheckReadsBackNothingThenExactlyTheInjectedPixels) {
    // The engine's clock advances half a second per frame, so that a
    // 5-second bucket holds the five check frames a read-back needs however
    // slowly the software renderer draws: six reference frames, the first
    // copy on frame 10 and its read-back on 14, the next on 20 and 24.
    // Between the first and the second read-back the shim changes
    // kInjected pixels of every compared frame.
    constexpr int kInjected = 9;
    vraxctl::GpuSettings settings;
    settings.renderMode = 1;
    GpuRun run;
    ASSERT_TRUE(run.CreateBlock(settings));
    const std::string log = ::testing::TempDir() + "/gpu3d-shim-" + run.runId;
    const char* asan = std::getenv("ASAN_OPTIONS");
    ASSERT_TRUE(run.Start({"LD_PRELOAD=" GPU3D_SHIM_PATH, "GPU3D_SHIM_FRAME_MS=500", "GPU3D_SHIM_LOG=" + log,
                           "GPU3D_SHIM_INJECT=" + std::to_string(kInjected),
                           "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":verify_asan_link_order=0"},
                          {run.runId}));
    ASSERT_TRUE(run.WaitFor(400000, [&] { return ShimReadbacks(log) >= 1; })) << "no read-back";
    // The watcher publishes within a second; the next read-back is ten frames away.
    vrax::platform::SleepMs(2500);
    ASSERT_EQ(ShimReadbacks(log), 1);
    EXPECT_EQ(run.Progress().differingPixelCount, 0) << "a healthy frame";
    ASSERT_TRUE(run.WaitFor(300000, [&] { return ShimReadbacks(log) >= 2; })) << "no second read-back";
    ASSERT_TRUE(run.WaitFor(5000, [&] { return run.Progress().differingPixelCount != 0; }));
    EXPECT_EQ(run.Progress().differingPixelCount, kInjected);
    ASSERT_TRUE(run.engine.Running());
    run.block.RequestStop(true);
    EXPECT_EQ(run.End(30000).code, 300);
    const std::string key = VRAX_DEFAULT_PRIVATE_KEY;
    const vraxctl::OpenedRecord rec = vraxctl::OpenSealedRecord(run.block.ResultText(kGpuEngine.statusOffset), key);
    ASSERT_TRUE(rec.ok) << rec.error;
    EXPECT_EQ(rec.values[3], static_cast<uint64_t>(kInjected));
    std::remove(log.c_str());
}

int64_t ResidentKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
    return 0;
}

TEST(GpuProcess, AnimatedLoadKeepsItsMemoryFlat) {
    // Unbounded frames in flight grew past 2 GiB within seconds; three
    // frames stay under 1 GiB on the software renderer.
    GpuRun run;
    ASSERT_TRUE(run.CreateBlock({}));
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.WaitFor(120000, [&] { return run.Progress().firstFpsX100 != 0; }));
    int64_t peak = 0;
    for (int i = 0; i < 40 && run.engine.Running(); ++i) {
        peak = std::max(peak, ResidentKiB(run.engine.Pid()));
        vrax::platform::SleepMs(200);
    }
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 1536 * 1024) << "KiB resident";
    run.block.RequestStop(false);
    EXPECT_EQ(run.End(30000).code, 200);
}

TEST(GpuProcess, TerminationRequestReleasesTheSceneAndEndsWithTen) {
    GpuRun run;
    ASSERT_TRUE(run.CreateBlock({}));
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.WaitFor(120000, [&] { return run.Progress().firstFpsX100 != 0; }));
    ASSERT_EQ(kill(run.engine.Pid(), SIGTERM), 0);
    const vraxctl::ProcessEnd end = run.End(60000);
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.status, 10);
    EXPECT_EQ(run.block.ExitCodeField(kGpuEngine.statusOffset), 0) << "entry codes stay out of the block";
}

TEST(GpuProcess, DeviceThatCannotBeCreatedEndsWithEight) {
    GpuRun run;
    ASSERT_TRUE(run.CreateBlock({}));
    const std::string log = ::testing::TempDir() + "/gpu3d-" + run.runId + ".err";
    // No EGL vendor library: no device can be created. The shell only
    // catches the engine's standard error.
    ASSERT_TRUE(run.engine.Start("/bin/sh", {"-c", "exec env __EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent.json " +
                                                       std::string(VRAXGPU_PATH) + " " + run.runId + " 2>" + log}));
    const vraxctl::ProcessEnd end = run.End(30000);
    EXPECT_EQ(end.status, 8);
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "Error: Direct3D Initialization - Failed\n");
}

}  // namespace
