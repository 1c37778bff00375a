// Process and thread priorities.
#pragma once

namespace vrax::platform {

// The process at normal priority.
bool SetProcessPriorityNormal();
// The calling thread one step below normal.
bool SetThreadPriorityBelowNormal();
// The calling thread at idle priority: it runs only when nothing else wants
// the processor.
bool SetThreadPriorityIdle();
// Turns off the system's temporary priority boosts for the calling thread.
bool DisableThreadPriorityBoost();

}  // namespace vrax::platform
