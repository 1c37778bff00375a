#include "vrax/platform/Affinity.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <vector>

namespace vrax::platform {
namespace {

// The CPUs the process may run on, in number order, read once from the main
// thread's set so that threads pinned later do not shrink it.
const std::vector<int>& ProcessCpus() {
    static const std::vector<int> cpus = [] {
        std::vector<int> list;
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(getpid(), sizeof set, &set) == 0) {
            for (int c = 0; c < CPU_SETSIZE; ++c)
                if (CPU_ISSET(c, &set)) list.push_back(c);
        }
        if (list.empty()) {
            const long n = sysconf(_SC_NPROCESSORS_ONLN);
            for (int c = 0; c < (n > 0 ? n : 1); ++c) list.push_back(c);
        }
        return list;
    }();
    return cpus;
}

int IndexOfCpu(int cpu) {
    const auto& cpus = ProcessCpus();
    for (size_t i = 0; i < cpus.size(); ++i)
        if (cpus[i] == cpu) return static_cast<int>(i);
    return -1;
}

bool SetCpus(int group, uint64_t mask) {
    const auto& cpus = ProcessCpus();
    if (group < 0) return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    int count = 0;
    for (int bit = 0; bit < kGroupWidth; ++bit) {
        if (!(mask >> bit & 1)) continue;
        // Bits beyond the group's processors name nothing: a mask carried
        // over from a fuller group keeps the processors that exist here.
        const size_t index = static_cast<size_t>(group) * kGroupWidth + static_cast<size_t>(bit);
        if (index >= cpus.size()) break;
        CPU_SET(cpus[index], &set);
        ++count;
    }
    if (count == 0) return false;
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

}  // namespace

int ActiveProcessorGroupCount() {
    const int n = static_cast<int>(ProcessCpus().size());
    return (n + kGroupWidth - 1) / kGroupWidth;
}

int ActiveProcessorCount(int group) {
    const int n = static_cast<int>(ProcessCpus().size());
    if (group < 0 || group >= ActiveProcessorGroupCount()) return 0;
    const int rest = n - group * kGroupWidth;
    return rest < kGroupWidth ? rest : kGroupWidth;
}

int ActiveProcessorTotal() { return static_cast<int>(ProcessCpus().size()); }

bool GetThreadGroupAffinity(GroupAffinity& out) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (pthread_getaffinity_np(pthread_self(), sizeof set, &set) != 0) return false;
    // A thread lives in one group: the group of its lowest allowed processor.
    int group = -1;
    uint64_t mask = 0;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (!CPU_ISSET(c, &set)) continue;
        const int index = IndexOfCpu(c);
        if (index < 0) continue;
        if (group < 0) group = index / kGroupWidth;
        if (index / kGroupWidth == group) mask |= uint64_t{1} << (index % kGroupWidth);
    }
    if (group < 0) return false;
    out.group = static_cast<uint16_t>(group);
    out.mask = mask;
    return true;
}

bool SetThreadGroupAffinity(const GroupAffinity& affinity) { return SetCpus(affinity.group, affinity.mask); }

bool SetThreadAffinityMask(uint64_t mask) {
    GroupAffinity now;
    if (!GetThreadGroupAffinity(now)) return false;
    return SetCpus(now.group, mask);
}

}  // namespace vrax::platform
