// Processor groups and thread affinity. Logical processors are numbered
// across groups in group order; a group holds at most 64 of them. Bit b of
// a group's mask names the group's b-th active processor, which need not be
// the one the system numbers b there (Windows' groups may have holes).
#pragma once

#include <cstdint>

namespace vrax::platform {

inline constexpr int kGroupWidth = 64;

struct GroupAffinity {
    uint64_t mask = 0;
    uint16_t group = 0;
};

// Number of active processor groups (at least 1).
int ActiveProcessorGroupCount();
// Active logical processors of `group`; 0 for a group that does not exist.
int ActiveProcessorCount(int group);
// Active logical processors over all groups.
int ActiveProcessorTotal();

// The calling thread's group and its mask within the group.
bool GetThreadGroupAffinity(GroupAffinity& out);
// Moves the calling thread into `affinity.group`, restricted to the mask's
// processors that exist there; false when none does.
bool SetThreadGroupAffinity(const GroupAffinity& affinity);
// Restricts the calling thread to `mask` within the group it is in now;
// false when no bit names a processor of the group.
bool SetThreadAffinityMask(uint64_t mask);

}  // namespace vrax::platform
