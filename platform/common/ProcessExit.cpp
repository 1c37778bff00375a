#include "vrax/platform/ProcessExit.h"

#include <atomic>
#include <cstdio>

#include "Native.h"

namespace vrax::platform {

namespace {
// Trivially destructible, so still valid while the process ends.
std::atomic<bool> g_ending{false};
thread_local bool t_claimed = false;
}  // namespace

void ClaimProcessEnd() {
    if (t_claimed) return;
    // Another thread is already ending the process: wait for it.
    if (g_ending.exchange(true)) native::ParkThread();
    t_claimed = true;
}

void EndProcess(int32_t code) {
    ClaimProcessEnd();
    std::fflush(nullptr);
    native::TerminateNow(code);
}

}  // namespace vrax::platform
