// The GPU 3D engine as a Windows process: what only this system has (the
// quit message, the error box).
#include <windows.h>

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <optional>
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
