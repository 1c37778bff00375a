#include "vrax/platform/ProcessExit.h"

#include <unistd.h>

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
        for (;;) pause();
    }
    t_claimed = true;
}

void EndProcess(int32_t code) {
    ClaimProcessEnd();
    std::fflush(nullptr);
    _exit(code);
}

}  // namespace vrax::platform
