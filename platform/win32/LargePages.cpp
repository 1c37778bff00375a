#include "vrax/platform/LargePages.h"

#include <windows.h>

#include "vrax/platform/win32/Rules.h"

namespace vrax::platform {

bool win32::PrivilegeGranted(bool adjustReturned, uint32_t lastErrorAfterAdjust) {
    // ERROR_NOT_ALL_ASSIGNED comes with a TRUE return: the account lacks it.
    return adjustReturned && lastErrorAfterAdjust == ERROR_SUCCESS;
}

bool EnableLockMemoryRight() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return false;
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    bool granted = false;
    if (LookupPrivilegeValueW(nullptr, L"SeLockMemoryPrivilege", &privileges.Privileges[0].Luid)) {
        SetLastError(ERROR_SUCCESS);
        const bool returned = AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) != 0;
        granted = win32::PrivilegeGranted(returned, GetLastError());
    }
    CloseHandle(token);
    return granted && LargePageMinimum() > 0;
}

size_t LargePageMinimum() { return GetLargePageMinimum(); }

void* CommitLargePages(size_t bytes) {
    const size_t page = LargePageMinimum();
    if (bytes == 0 || page == 0 || bytes % page != 0) return nullptr;
    // Fails without the privilege (1314) or without free large pages; the
    // caller falls back to normal pages.
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT | MEM_LARGE_PAGES, PAGE_READWRITE);
}

void ReleaseLargePages(void* base, size_t) {
    if (base) VirtualFree(base, 0, MEM_RELEASE);
}

}  // namespace vrax::platform
