// The GPU 3D engine as a Windows process driven through the test controller,
// on Direct3D 11 (Wine's, on llvmpipe, under Xvfb).
#include <windows.h>

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ControllerBlock.h"
#include "EngineProcess.h"
#include "GpuEngine.h"
#include "RecordOpener.h"
#include "vrax/platform/Clock.h"

namespace {

using vraxctl::kGpuEngine;

struct GpuRun {
    std::string runId = vraxctl::NewRunId("g3d");
    vraxctl::ControllerBlock block;
    vraxctl::EngineProcess engine;

    bool CreateBlock(const vraxctl::GpuSettings& settings) {
        if (!block.Create(kGpuEngine.namePattern, runId, kGpuEngine.blockBytes)) return false;
        block.WriteHeader(vraxctl::OwnProcessId(), 0, 0, 0);
        vraxctl::WriteGpuSettings(block, settings);
        return true;
    }
    bool Start(const std::vector<std::string>& args) { return engine.Start(VRAXGPU_PATH, args); }
    bool Start() { return Start({runId}); }
    vraxctl::ProcessEnd End(int64_t timeoutMs) {
        auto end = engine.Wait(timeoutMs);
        if (!end) {
            engine.Kill();
            ADD_FAILURE() << "engine did not end within " << timeoutMs << " ms";
            return {};
        }
        end->code = vraxctl::MapExitStatus(end->status, block.Valid() ? block.ExitCodeField(kGpuEngine.statusOffset)
                                                                      : std::optional<int64_t>{});
        return *end;
    }
    vraxctl::GpuProgress Progress() const { return vraxctl::ReadGpuProgress(block); }
    template <class Done>
    bool WaitFor(int64_t timeoutMs, Done done) {
        const int64_t deadline = vrax::platform::MonotonicNs() + timeoutMs * 1000000;
        while (vrax::platform::MonotonicNs() < deadline) {
            if (done()) return true;
            if (!engine.Running()) return done();
            vrax::platform::SleepMs(50);
        }
        return done();
    }
};

// The thread that started first in the process: its main thread.
DWORD MainThreadOf(DWORD pid) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    DWORD best = 0;
    ULONGLONG bestTime = ~0ull;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != pid) continue;
        HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
        if (!thread) continue;
        FILETIME created, exited, kernel, user;
        if (GetThreadTimes(thread, &created, &exited, &kernel, &user)) {
            const ULONGLONG t = (ULONGLONG(created.dwHighDateTime) << 32) | created.dwLowDateTime;
            if (t < bestTime) {
                bestTime = t;
                best = entry.th32ThreadID;
            }
        }
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
    return best;
}

struct BoxSearch {
    DWORD pid;
    HWND found = nullptr;
};

BOOL CALLBACK FindBox(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<BoxSearch*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    wchar_t title[64] = {};
    if (pid == search->pid && IsWindowVisible(window) && GetWindowTextW(window, title, 64) > 0 &&
        std::wstring(title) == L"Error") {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

std::string Narrow(const wchar_t* text) {
    std::string out;
    for (; *text; ++text) out.push_back(*text < 128 ? static_cast<char>(*text) : '?');
    return out;
}

TEST(GpuProcess, ArgumentsAreCheckedBeforeAnythingElse) {
    struct Case {
        std::vector<std::string> args;
        int code;
    };
    const Case cases[] = {{{}, 3}, {{"1", "2"}, 3}, {{"-1"}, 4}, {{"  -7x"}, 4}};
    for (const Case& c : cases) {
        GpuRun run;
        ASSERT_TRUE(run.Start(c.args));
        EXPECT_EQ(run.End(20000).status, vraxctl::ExitStatusFor(c.code)) << testing::PrintToString(c.args);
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
    EXPECT_EQ(run.block.ExitCodeField(kGpuEngine.statusOffset), 300);
    EXPECT_EQ(run.Progress().firstFpsX100, first) << "written once";

    const std::string sealed = run.block.ResultText(kGpuEngine.statusOffset);
    ASSERT_EQ(sealed.size(), 684u);
    const vraxctl::OpenedRecord rec = vraxctl::OpenSealedRecord(sealed, VRAX_DEFAULT_PRIVATE_KEY);
    ASSERT_TRUE(rec.ok) << rec.error;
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
    EXPECT_EQ(run.End(30000).status, vraxctl::ExitStatusFor(200));
    EXPECT_TRUE(run.block.ResultText(kGpuEngine.statusOffset).empty());
}

TEST(GpuProcess, QuitMessageReleasesTheSceneAndEndsWithTen) {
    GpuRun run;
    ASSERT_TRUE(run.CreateBlock({}));
    ASSERT_TRUE(run.Start());
    ASSERT_TRUE(run.WaitFor(120000, [&] { return run.Progress().firstFpsX100 != 0; }));
    const DWORD mainThread = MainThreadOf(static_cast<DWORD>(run.engine.Pid()));
    ASSERT_NE(mainThread, 0u);
    ASSERT_TRUE(PostThreadMessageW(mainThread, WM_QUIT, 0, 0)) << GetLastError();
    const vraxctl::ProcessEnd end = run.End(60000);
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.status, vraxctl::ExitStatusFor(10));
    EXPECT_EQ(run.block.ExitCodeField(kGpuEngine.statusOffset), 0) << "entry codes stay out of the block";
}

TEST(GpuProcess, WithoutABlockItRendersOnZeroSettingsAndEndsWith400) {
    GpuRun run;
    const int64_t start = vrax::platform::MonotonicNs();
    ASSERT_TRUE(run.Start({"abc" + run.runId}));
    const vraxctl::ProcessEnd end = run.End(60000);
    const double seconds = (vrax::platform::MonotonicNs() - start) / 1e9;
    EXPECT_EQ(end.status, vraxctl::ExitStatusFor(400));
    EXPECT_GT(seconds, 9.0);
    EXPECT_LT(seconds, 40.0);
}

// Run with d3d11.dll disabled (ctest sets WINEDLLOVERRIDES for this test):
// the engine cannot create its device, shows the box, and ends with 8 once
// the box is closed.
TEST(GpuProcess, DeviceThatCannotBeCreatedShowsTheBoxAndEndsWithEight) {
    wchar_t overrides[512] = {};
    GetEnvironmentVariableW(L"WINEDLLOVERRIDES", overrides, 512);
    if (std::wstring(overrides).find(L"d3d11=d") == std::wstring::npos)
        GTEST_SKIP() << "needs WINEDLLOVERRIDES with d3d11=d";
    GpuRun run;
    ASSERT_TRUE(run.CreateBlock({}));
    ASSERT_TRUE(run.Start());
    BoxSearch search{static_cast<DWORD>(run.engine.Pid())};
    ASSERT_TRUE(run.WaitFor(60000, [&] {
        EnumWindows(&FindBox, reinterpret_cast<LPARAM>(&search));
        return search.found != nullptr;
    })) << "no message box";
    wchar_t text[128] = {};
    GetDlgItemTextW(search.found, 0xFFFF, text, 128);  // a message box's text control
    EXPECT_EQ(Narrow(text), "Direct3D Initialization - Failed");
    ASSERT_TRUE(run.engine.Running()) << "the box waits";
    PostMessageW(search.found, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    const vraxctl::ProcessEnd end = run.End(30000);
    EXPECT_EQ(end.status, vraxctl::ExitStatusFor(8));
    EXPECT_EQ(run.block.ExitCodeField(kGpuEngine.statusOffset), 0);
}

}  // namespace
