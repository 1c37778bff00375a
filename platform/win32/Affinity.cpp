#include "vrax/platform/Affinity.h"

#include <windows.h>

#include <bit>
#include <vector>

#include "vrax/platform/win32/Rules.h"

namespace vrax::platform {

namespace win32 {

uint64_t ProcessorsOfOrdinals(uint64_t ordinals, uint64_t active) {
    uint64_t out = 0;
    for (int k = 0; active != 0; active &= active - 1, ++k)
        if (ordinals >> k & 1) out |= active & (~active + 1);
    return out;
}

uint64_t OrdinalsOfProcessors(uint64_t processors, uint64_t active) {
    uint64_t out = 0;
    for (int k = 0; active != 0; active &= active - 1, ++k)
        if (processors & active & (~active + 1)) out |= uint64_t{1} << k;
    return out;
}

GroupAffinity AffinityForGroup(uint16_t group, uint64_t ordinals, std::span<const uint64_t> activeMasks) {
    if (group >= activeMasks.size()) return {0, group};
    return {ProcessorsOfOrdinals(ordinals, activeMasks[group]), group};
}

}  // namespace win32

namespace {

// Each active group's processors, read once: the groups do not change while
// the engines run, and placement asks for them between two squarings.
const std::vector<uint64_t>& GroupMasks() {
    static const std::vector<uint64_t> masks = [] {
        std::vector<uint64_t> out;
        DWORD bytes = 0;
        (void)GetLogicalProcessorInformationEx(RelationGroup, nullptr, &bytes);
        std::vector<unsigned char> buffer(bytes);
        auto* info = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data());
        if (bytes >= sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX) &&
            GetLogicalProcessorInformationEx(RelationGroup, info, &bytes) && info->Relationship == RelationGroup) {
            for (WORD g = 0; g < info->Group.ActiveGroupCount; ++g)
                out.push_back(static_cast<uint64_t>(info->Group.GroupInfo[g].ActiveProcessorMask));
        }
        // Without the masks, the counts: processors numbered from 0.
        if (out.empty()) {
            for (WORD g = 0; g < GetActiveProcessorGroupCount(); ++g) {
                const DWORD n = GetActiveProcessorCount(g);
                out.push_back(n >= kGroupWidth ? ~uint64_t{0} : (uint64_t{1} << n) - 1);
            }
        }
        if (out.empty()) out.push_back(1);
        return out;
    }();
    return masks;
}

bool SetGroup(const GroupAffinity& wanted) {
    const GroupAffinity a = win32::AffinityForGroup(wanted.group, wanted.mask, GroupMasks());
    if (a.mask == 0) return false;
    GROUP_AFFINITY ga{};
    ga.Mask = static_cast<KAFFINITY>(a.mask);
    ga.Group = a.group;
    return ::SetThreadGroupAffinity(GetCurrentThread(), &ga, nullptr) != 0;
}

}  // namespace

int ActiveProcessorGroupCount() { return static_cast<int>(GroupMasks().size()); }

int ActiveProcessorCount(int group) {
    const auto& masks = GroupMasks();
    if (group < 0 || static_cast<size_t>(group) >= masks.size()) return 0;
    return std::popcount(masks[static_cast<size_t>(group)]);
}

int ActiveProcessorTotal() {
    int total = 0;
    for (uint64_t m : GroupMasks()) total += std::popcount(m);
    return total;
}

bool GetThreadGroupAffinity(GroupAffinity& out) {
    GROUP_AFFINITY ga{};
    if (!::GetThreadGroupAffinity(GetCurrentThread(), &ga)) return false;
    const auto& masks = GroupMasks();
    if (ga.Group >= masks.size()) return false;
    out.mask = win32::OrdinalsOfProcessors(static_cast<uint64_t>(ga.Mask), masks[ga.Group]);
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
