// Processor groups and thread affinity. Logical processors are numbered in
// group order: group g holds the processors 64g to 64g + 63 of those this
// process may run on, taken in the system's number order.
#pragma once

#include <cstdint>

namespace vrax::platform {

int32_t ActiveProcessorGroupCount();
int32_t ActiveProcessorCount(int32_t group);
// All active processors of all groups.
int32_t TotalActiveProcessorCount();

// The calling thread's group: the group of the lowest processor it may run
// on. False when it cannot be read.
bool CurrentThreadGroup(int32_t* group);
// Moves the calling thread to `group`, keeping its mask bits (all of the
// group's processors when none of them fall in it).
bool SetCurrentThreadGroup(int32_t group);
// Restricts the calling thread to the processors of `mask` within its
// current group.
bool SetCurrentThreadMask(uint64_t mask);
// Pins the calling thread to logical processor `index` in the numbering
// above (group = index / 64 of the active processors).
bool PinCurrentThread(int32_t index);

}  // namespace vrax::platform
