#include "vrax/platform/QuitMessage.h"

#include <windows.h>

#include <atomic>

namespace vrax::platform {
namespace {

std::atomic<DWORD> mainThreadId{0};

BOOL WINAPI OnConsoleControl(DWORD event) {
    // Ctrl+C and Ctrl+Break are the console's termination requests; the
    // handler runs on a thread of its own, so it posts to the main queue.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    PostQuitMessage();
    return TRUE;
}

}  // namespace

bool InstallQuitMessage() {
    // The first look at the queue creates it, so messages posted to this
    // thread from now on are kept.
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    mainThreadId = GetCurrentThreadId();
    return SetConsoleCtrlHandler(&OnConsoleControl, TRUE) != 0;
}

bool PeekQuitMessage() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) return true;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return false;
}

void PostQuitMessage() {
    const DWORD main = mainThreadId.load();
    if (main == 0 || main == GetCurrentThreadId()) {
        ::PostQuitMessage(0);
        return;
    }
    PostThreadMessageW(main, WM_QUIT, 0, 0);
}

}  // namespace vrax::platform
