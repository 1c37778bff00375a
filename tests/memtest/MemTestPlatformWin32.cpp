#include <windows.h>

#include <cstdlib>

#include "MemTestPlatform.h"
#include "vrax/platform/Affinity.h"
#include "vrax/platform/LargePages.h"

namespace memtest {

bool NoFreeLargePages() { return !vrax::platform::EnableLockMemoryRight(); }
bool NoLargePagesConfigured() { return !vrax::platform::EnableLockMemoryRight(); }

std::vector<int> AllowedCpus() {
    std::vector<int> cpus;
    for (int c = 0; c < vrax::platform::ActiveProcessorTotal(); ++c) cpus.push_back(c);
    return cpus;
}

std::vector<int> ThreadCpus() {
    std::vector<int> cpus;
    vrax::platform::GroupAffinity now;
    if (!vrax::platform::GetThreadGroupAffinity(now)) return cpus;
    int first = 0;
    for (int g = 0; g < now.group; ++g) first += vrax::platform::ActiveProcessorCount(g);
    for (int bit = 0; bit < 64; ++bit)
        if (now.mask >> bit & 1) cpus.push_back(first + bit);
    return cpus;
}

// Another process's threads and their affinities are not open to a query
// without a debugger's rights.
std::optional<std::vector<TaskInfo>> Tasks(int64_t) { return std::nullopt; }

}  // namespace memtest
