// Process and thread priorities.
#pragma once

namespace vrax::platform {

// The process's normal priority class: on POSIX the process is left as it is.
bool SetProcessPriorityNormal();
// The idle thread priority: the scheduler's idle policy for the calling thread.
bool SetCurrentThreadPriorityIdle();
// Below normal: the calling thread's nice value raised by one.
bool SetCurrentThreadPriorityBelowNormal();
// Priority boosting does not exist here; kept so callers read the same.
bool DisableCurrentThreadPriorityBoost();

}  // namespace vrax::platform
