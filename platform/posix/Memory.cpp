#include "vrax/platform/Memory.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstring>

namespace vrax::platform {

std::optional<uint64_t> AvailablePhysicalBytes() {
    std::FILE* f = std::fopen("/proc/meminfo", "re");
    if (!f) return std::nullopt;
    char line[256];
    std::optional<uint64_t> result;
    while (std::fgets(line, sizeof line, f)) {
        unsigned long long kib = 0;
        if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
            result = static_cast<uint64_t>(kib) * 1024;
            break;
        }
    }
    std::fclose(f);
    return result;
}

void* CommitPages(size_t bytes) {
    if (bytes == 0) return nullptr;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void ReleasePages(void* base, size_t bytes) {
    if (base) munmap(base, bytes);
}

}  // namespace vrax::platform
