#include "vrax/platform/Priority.h"

#include <windows.h>

namespace vrax::platform {

bool SetProcessPriorityNormal() { return SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS) != 0; }

bool SetThreadPriorityBelowNormal() { return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL) != 0; }

bool SetThreadPriorityIdle() { return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_IDLE) != 0; }

// TRUE turns the boosts off.
bool DisableThreadPriorityBoost() { return SetThreadPriorityBoost(GetCurrentThread(), TRUE) != 0; }

}  // namespace vrax::platform
