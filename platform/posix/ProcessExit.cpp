#include "vrax/platform/ProcessExit.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace vrax::platform {

void EndProcess(int32_t code) {
    static std::atomic<bool> ending{false};
    if (ending.exchange(true)) {
        // Another thread is already ending the process: wait for it.
        for (;;) pause();
    }
    std::fflush(nullptr);
    _exit(code);
}

}  // namespace vrax::platform
