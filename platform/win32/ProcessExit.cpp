#include "vrax/platform/ProcessExit.h"

#include <windows.h>

#include <atomic>
#include <cstdio>

namespace vrax::platform {

namespace {
// Trivially destructible, so still valid while the process ends.
std::atomic<bool> g_ending{false};
thread_local bool t_claimed = false;
}  // namespace

void ClaimProcessEnd() {
    if (t_claimed) return;
    if (g_ending.exchange(true)) {
        // Another thread is already ending the process: wait for it.
        for (;;) Sleep(INFINITE);
    }
    t_claimed = true;
}

void EndProcess(int32_t code) {
    ClaimProcessEnd();
    std::fflush(nullptr);
    // TerminateProcess rather than ExitProcess: ExitProcess stops the other
    // threads wherever they are and then runs every module's detach code,
    // which can block on a lock one of them held. The code is the full
    // 32-bit value.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    for (;;) Sleep(INFINITE);
}

}  // namespace vrax::platform
