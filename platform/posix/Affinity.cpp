#include "vrax/platform/Affinity.h"

#include <pthread.h>
#include <sched.h>

#include <mutex>
#include <vector>

namespace vrax::platform {
namespace {

// The processors the process may run on, in number order, read once: later
// pinning narrows a thread's own mask, never this list.
const std::vector<int>& ProcessCpus() {
    static const std::vector<int> cpus = [] {
        std::vector<int> list;
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) == 0) {
            for (int c = 0; c < CPU_SETSIZE; ++c)
                if (CPU_ISSET(c, &set)) list.push_back(c);
        }
        if (list.empty()) list.push_back(0);
        return list;
    }();
    return cpus;
}

bool ThreadCpus(cpu_set_t* set) {
    CPU_ZERO(set);
    return pthread_getaffinity_np(pthread_self(), sizeof *set, set) == 0;
}

bool SetThreadCpus(const cpu_set_t& set) { return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0; }

}  // namespace

int32_t ActiveProcessorGroupCount() { return static_cast<int32_t>((ProcessCpus().size() + 63) / 64); }

int32_t ActiveProcessorCount(int32_t group) {
    const int64_t n = static_cast<int64_t>(ProcessCpus().size());
    if (group < 0 || int64_t{group} * 64 >= n) return 0;
    const int64_t left = n - int64_t{group} * 64;
    return static_cast<int32_t>(left < 64 ? left : 64);
}

int32_t TotalActiveProcessorCount() { return static_cast<int32_t>(ProcessCpus().size()); }

bool CurrentThreadGroup(int32_t* group) {
    cpu_set_t set;
    if (!ThreadCpus(&set)) return false;
    const auto& cpus = ProcessCpus();
    for (size_t i = 0; i < cpus.size(); ++i) {
        if (CPU_ISSET(cpus[i], &set)) {
            *group = static_cast<int32_t>(i / 64);
            return true;
        }
    }
    return false;
}

bool SetCurrentThreadGroup(int32_t group) {
    const auto& cpus = ProcessCpus();
    if (group < 0 || static_cast<size_t>(group) * 64 >= cpus.size()) return false;
    cpu_set_t current;
    uint64_t mask = 0;
    if (ThreadCpus(&current)) {
        for (size_t i = 0; i < cpus.size(); ++i)
            if (CPU_ISSET(cpus[i], &current)) mask |= uint64_t{1} << (i % 64);
    }
    cpu_set_t target;
    CPU_ZERO(&target);
    for (size_t i = static_cast<size_t>(group) * 64; i < cpus.size() && i < static_cast<size_t>(group) * 64 + 64; ++i)
        if (mask == 0 || (mask >> (i % 64)) & 1) CPU_SET(cpus[i], &target);
    if (CPU_COUNT(&target) == 0) {
        for (size_t i = static_cast<size_t>(group) * 64; i < cpus.size() && i < static_cast<size_t>(group) * 64 + 64; ++i)
            CPU_SET(cpus[i], &target);
    }
    return SetThreadCpus(target);
}

bool SetCurrentThreadMask(uint64_t mask) {
    int32_t group = 0;
    if (!CurrentThreadGroup(&group)) return false;
    const auto& cpus = ProcessCpus();
    cpu_set_t target;
    CPU_ZERO(&target);
    for (int bit = 0; bit < 64; ++bit) {
        const size_t i = static_cast<size_t>(group) * 64 + static_cast<size_t>(bit);
        if ((mask >> bit) & 1 && i < cpus.size()) CPU_SET(cpus[i], &target);
    }
    if (CPU_COUNT(&target) == 0) return false;  // as the system refuses a mask of no processors
    return SetThreadCpus(target);
}

bool PinCurrentThread(int32_t index) {
    const auto& cpus = ProcessCpus();
    if (index < 0 || static_cast<size_t>(index) >= cpus.size()) return false;
    cpu_set_t target;
    CPU_ZERO(&target);
    CPU_SET(cpus[static_cast<size_t>(index)], &target);
    return SetThreadCpus(target);
}

}  // namespace vrax::platform
