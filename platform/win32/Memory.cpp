#include "vrax/platform/Memory.h"

#include <windows.h>

namespace vrax::platform {

std::optional<uint64_t> AvailablePhysicalBytes() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return std::nullopt;
    return static_cast<uint64_t>(status.ullAvailPhys);
}

void* CommitPages(size_t bytes) {
    if (bytes == 0) return nullptr;
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void ReleasePages(void* base, size_t) {
    if (base) VirtualFree(base, 0, MEM_RELEASE);
}

}  // namespace vrax::platform
