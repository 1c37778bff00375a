#include "vrax/platform/Priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace vrax::platform {

bool SetProcessPriorityNormal() { return true; }

bool SetCurrentThreadPriorityIdle() {
    sched_param param{};
    param.sched_priority = 0;
    return pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) == 0;
}

bool SetCurrentThreadPriorityBelowNormal() {
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, tid);
    if (nice == -1 && errno != 0) return false;
    return setpriority(PRIO_PROCESS, tid, nice + 1) == 0;
}

bool DisableCurrentThreadPriorityBoost() { return true; }

}  // namespace vrax::platform
