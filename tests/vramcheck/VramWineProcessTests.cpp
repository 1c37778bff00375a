// The Windows GPU memory engine as a real process under Wine, driven by the
// Windows test controller: pocl through Wine's opencl.dll, presented as a
// GPU by the Linux build's test layer.
//
// A Linux library inside a Wine process reads the environment that process
// started with; a Windows parent cannot change it for a child. So what a
// run needs of the layer or of Wine's loader (VRAM_TEST_LAYER,
// WINEDLLOVERRIDES) is set by ctest when it starts the test (CMakeLists.txt
// gives a test its own), and every engine the test starts inherits it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ControllerBlock.h"
#include "EngineProcess.h"
#include "ProcessTestSupport.h"
#include "RecordOpener.h"
#include "VramEngine.h"
#include "VramProcessRun.h"
#include "VramTestSupport.h"
#include "vrax/platform/Clock.h"

namespace {

using vraxctl::kVramEngine;

using vramtest::ExpectCleanStopWithRecord;
using vramtest::RecordOf;
using vramtest::VramRun;

// ctest gives each test the settings it is listed with.
std::string Variable(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

TEST(VramEngineWine, PassesArePublishedAndAStopWithResultPostsTheSealedRecord) {
    VRAM_NEEDS_LAYER();
    VramRun r;
    ASSERT_TRUE(r.CreateBlock({0, 0, 4}));
    const int64_t before = vrax::platform::SystemTimeMs();
    ASSERT_TRUE(r.Start());
    ASSERT_TRUE(r.WaitFor(60000, [&] { return r.Progress().passNumber >= 3; }));
    const uint64_t seen = r.Progress().passNumber;
    EXPECT_EQ(r.Progress().testedMb, 4u);
    EXPECT_EQ(r.Progress().vramErrors, 0u);
    ExpectCleanStopWithRecord(r, seen, before);
}

TEST(VramEngineWine, AStopWithoutResultEndsWith200AndPostsNothing) {
    VRAM_NEEDS_LAYER();
    VramRun r;
    ASSERT_TRUE(r.CreateBlock({0, 0, 2}));
    ASSERT_TRUE(r.Start());
    ASSERT_TRUE(r.WaitFor(60000, [&] { return r.Progress().passNumber >= 2; }));
    r.block.RequestStop(false);
    const auto end = r.End(10000);
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.code, 200);
    EXPECT_EQ(r.block.ExitCodeField(kVramEngine.statusOffset), 200);
    EXPECT_EQ(r.block.Get(kVramEngine.statusOffset + vrax::SharedBlockStatus::kResultTextLength), 0u);
}

// 0 and an id above 2^31-1 are no process; a controller that has ended is
// gone as well.
TEST(VramEngineWine, AControllerThatIsGoneEndsTheRunWith400) {
    VRAM_NEEDS_LAYER();
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION ended{};
    std::wstring cmd = L"cmd.exe /c exit 0";
    ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &ended));
    ASSERT_EQ(WaitForSingleObject(ended.hProcess, 30000), WAIT_OBJECT_0);
    const uint32_t endedPid = ended.dwProcessId;
    // Its handle stays open so that the id is not given to another process.
    const uint32_t pids[] = {0, 0x80000000u, endedPid};
    std::vector<std::unique_ptr<VramRun>> runs;
    for (uint32_t pid : pids) {
        auto r = std::make_unique<VramRun>();
        ASSERT_TRUE(r->CreateBlock({0, 0, 2}, pid));
        ASSERT_TRUE(r->Start());
        runs.push_back(std::move(r));
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "controller id " << pids[i]);
        const auto end = runs[i]->End(60000);
        EXPECT_EQ(end.code, 400);
        EXPECT_EQ(runs[i]->block.ExitCodeField(kVramEngine.statusOffset), 400);
    }
    CloseHandle(ended.hThread);
    CloseHandle(ended.hProcess);
}

TEST(VramEngineWine, AnInjectedFlipIsCountedInTheBlockAndTheRecord) {
    VRAM_NEEDS_LAYER();
    if (Variable("VRAM_TEST_LAYER") != VRAM_WINE_FLIP)
        GTEST_SKIP() << "needs VRAM_TEST_LAYER=" VRAM_WINE_FLIP " from the start (ctest sets it)";
    VramRun r;
    ASSERT_TRUE(r.CreateBlock({0, 0, 2}));
    ASSERT_TRUE(r.Start());
    ASSERT_TRUE(r.WaitFor(60000, [&] { return r.Progress().passNumber >= 3; }));
    EXPECT_EQ(r.Progress().vramErrors, 1u);
    r.block.RequestStop(true);
    const auto end = r.End(10000);
    EXPECT_EQ(end.code, 300);
    const auto rec = RecordOf(r);
    ASSERT_TRUE(rec.ok) << rec.error;
    ASSERT_EQ(rec.values.size(), 4u);
    EXPECT_EQ(rec.values[3], 1u);
}

TEST(VramEngineWine, WithoutTheLoaderTheEngineEndsWith20AfterItsMessage) {
    // This program inherits the override too: the loader must be gone here.
    if (HMODULE loader = LoadLibraryW(L"OpenCL.dll")) {
        FreeLibrary(loader);
        GTEST_SKIP() << "needs opencl=d in WINEDLLOVERRIDES from the start (ctest sets it)";
    }
    VramRun r;
    ASSERT_TRUE(r.CreateBlock({0, 0, 2}));
    const std::string out = testing::TempDir() + "vram-no-loader-" + r.runId + ".txt";
    ASSERT_TRUE(r.engine.Start(VRAMCHECK_PATH, {r.runId}, out));
    const auto end = r.End(20000);
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.code, 20);
    std::stringstream text;
    text << std::ifstream(out, std::ios::binary).rdbuf();
    // Standard output in text mode: the line ends as Windows lines do.
    EXPECT_EQ(text.str(), "could not load the dynamic library\r\n");
    EXPECT_EQ(r.block.ExitCodeField(kVramEngine.statusOffset), 0);
    EXPECT_EQ(r.Progress().passNumber, 0u);
    std::remove(out.c_str());
}

TEST(VramEngineWine, AnythingButOneArgumentEndsWith333) {
    const std::vector<std::vector<std::string>> cases = {{}, {"a", "b"}, {std::string(237, 'i')}};
    std::vector<std::unique_ptr<VramRun>> runs;
    for (const auto& args : cases) {
        auto r = std::make_unique<VramRun>();
        ASSERT_TRUE(r->CreateBlock({0, 0, 2}));
        ASSERT_TRUE(r->Start({}, args));
        runs.push_back(std::move(r));
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(testing::Message() << cases[i].size() << " arguments");
        const auto end = runs[i]->End(20000);
        EXPECT_TRUE(end.exited);
        // A Windows parent sees the whole code, not its low byte (77).
        EXPECT_EQ(end.status, 333);
        EXPECT_EQ(end.code, 333);
        EXPECT_EQ(runs[i]->block.ExitCodeField(kVramEngine.statusOffset), 0);
    }
}

}  // namespace
