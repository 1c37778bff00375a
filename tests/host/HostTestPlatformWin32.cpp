#include <windows.h>
#include <tlhelp32.h>

#include <cstdlib>

#include "HostTestPlatform.h"
#include "vrax/platform/Affinity.h"

namespace host_test {

namespace {

// Calls `each(threadId)` for every thread of process `pid`.
template <class Each>
void ForEachThread(int64_t pid, Each each) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (static_cast<int64_t>(entry.th32OwnerProcessID) == pid) each(entry.th32ThreadID);
    CloseHandle(snapshot);
}

double Seconds(const FILETIME& t) {
    return static_cast<double>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
}

}  // namespace

long ProcessorCount() { return vrax::platform::ActiveProcessorTotal(); }

std::map<int64_t, double> IdleThreadSeconds(int64_t pid) {
    std::map<int64_t, double> times;
    ForEachThread(pid, [&times](DWORD id) {
        HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, id);
        if (!thread) return;
        FILETIME created, ended, kernel, user;
        if (GetThreadPriority(thread) == THREAD_PRIORITY_IDLE && GetThreadTimes(thread, &created, &ended, &kernel, &user))
            times[id] = Seconds(kernel) + Seconds(user);
        CloseHandle(thread);
    });
    return times;
}

size_t ThreadCount(int64_t pid) {
    size_t n = 0;
    ForEachThread(pid, [&n](DWORD) { ++n; });
    return n;
}

}  // namespace host_test
