// What the memory engine's tests ask of the system beside the platform
// layer, one implementation per system (MemTestPlatformPosix.cpp,
// MemTestPlatformWin32.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace memtest {

#ifndef _WIN32
// A /proc/meminfo figure; -1 when absent.
long long MemInfo(const char* key);
#endif

// Whether the system certainly has no large page for this process: none
// free (Linux), or no lock-memory right (Windows).
bool NoFreeLargePages();
// Whether the system has no large pages configured at all (Linux), or no
// lock-memory right (Windows).
bool NoLargePagesConfigured();

// The processors this process may run on, in number order.
std::vector<int> AllowedCpus();
// The processors the calling thread may run on, in number order.
std::vector<int> ThreadCpus();

// A thread of another process: whether it is the main one, the processors
// it may run on (as "3" for one) and its niceness.
struct TaskInfo {
    bool main = false;
    std::string cpus;
    int nice = 0;
};
// Every thread of the process, or nothing where another process's threads
// cannot be looked at.
std::optional<std::vector<TaskInfo>> Tasks(int64_t pid);

}  // namespace memtest
