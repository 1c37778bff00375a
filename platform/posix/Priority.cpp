#include "vrax/platform/Priority.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace vrax::platform {
namespace {

id_t ThreadId() { return static_cast<id_t>(syscall(SYS_gettid)); }

}  // namespace

// The scheduler has no process-wide class to reset: the process keeps the
// priority it was started with.
bool SetProcessPriorityNormal() { return true; }

bool SetThreadPriorityBelowNormal() {
    // On Linux a thread's nice value is its own, addressed by its thread id.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, ThreadId());
    if (nice == -1 && errno != 0) return false;
    return setpriority(PRIO_PROCESS, ThreadId(), nice + 1) == 0;
}

bool SetThreadPriorityIdle() {
    sched_param param{};
    param.sched_priority = 0;
    return sched_setscheduler(static_cast<pid_t>(ThreadId()), SCHED_IDLE, &param) == 0;
}

// The scheduler has no priority boosts to turn off.
bool DisableThreadPriorityBoost() { return true; }

}  // namespace vrax::platform
