#include "vrax/platform/QuitMessage.h"

#include <signal.h>

#include <atomic>

namespace vrax::platform {

namespace {
volatile sig_atomic_t quitPosted = 0;

void OnTerminationRequest(int) { quitPosted = 1; }
}  // namespace

bool InstallQuitMessage() {
    struct sigaction action {};
    action.sa_handler = OnTerminationRequest;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(SIGTERM, &action, nullptr) == 0 && sigaction(SIGINT, &action, nullptr) == 0;
}

bool PeekQuitMessage() {
    if (!quitPosted) return false;
    quitPosted = 0;
    std::atomic_signal_fence(std::memory_order_acquire);
    return true;
}

void PostQuitMessage() { quitPosted = 1; }

}  // namespace vrax::platform
