#include "vrax/platform/ProcessQuery.h"

#include <windows.h>

namespace vrax::platform {

bool IsProcessRunning(uint32_t pid) {
    if (pid == 0) return false;
    // With SYNCHRONIZE a process that ended with code 259 is not taken for a
    // running one; where only the limited query is allowed, its answer stands.
    bool canWait = true;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
    if (!process) {
        canWait = false;
        process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    }
    if (!process) return false;
    DWORD status = 0;
    bool running = GetExitCodeProcess(process, &status) && status == STILL_ACTIVE;
    if (running && canWait) running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

}  // namespace vrax::platform
