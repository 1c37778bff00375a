#include "vrax/platform/Affinity.h"

#include <windows.h>

#include "vrax/platform/win32/Rules.h"

namespace vrax::platform {

namespace win32 {

GroupAffinity AffinityForGroup(uint16_t group, uint64_t mask, int processorsInGroup) {
    if (processorsInGroup <= 0) return {0, group};
    const uint64_t present = processorsInGroup >= kGroupWidth ? ~uint64_t{0} : (uint64_t{1} << processorsInGroup) - 1;
    return {mask & present, group};
}

}  // namespace win32

namespace {

bool SetGroup(const GroupAffinity& wanted) {
    const GroupAffinity a = win32::AffinityForGroup(wanted.group, wanted.mask, ActiveProcessorCount(wanted.group));
    if (a.mask == 0) return false;
    GROUP_AFFINITY ga{};
    ga.Mask = static_cast<KAFFINITY>(a.mask);
    ga.Group = a.group;
    return ::SetThreadGroupAffinity(GetCurrentThread(), &ga, nullptr) != 0;
}

}  // namespace

int ActiveProcessorGroupCount() {
    const int n = GetActiveProcessorGroupCount();
    return n > 0 ? n : 1;
}

int ActiveProcessorCount(int group) {
    if (group < 0 || group >= GetActiveProcessorGroupCount()) return 0;
    return static_cast<int>(GetActiveProcessorCount(static_cast<WORD>(group)));
}

int ActiveProcessorTotal() { return static_cast<int>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS)); }

bool GetThreadGroupAffinity(GroupAffinity& out) {
    GROUP_AFFINITY ga{};
    if (!::GetThreadGroupAffinity(GetCurrentThread(), &ga)) return false;
    out.mask = static_cast<uint64_t>(ga.Mask);
    out.group = ga.Group;
    return true;
}

bool SetThreadGroupAffinity(const GroupAffinity& affinity) { return SetGroup(affinity); }

bool SetThreadAffinityMask(uint64_t mask) {
    GroupAffinity now;
    if (!GetThreadGroupAffinity(now)) return false;
    return SetGroup({mask, now.group});
}

}  // namespace vrax::platform
