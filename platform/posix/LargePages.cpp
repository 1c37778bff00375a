#include "vrax/platform/LargePages.h"

#include <sys/mman.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <optional>

namespace vrax::platform {
namespace {

// A "<key>: <number>" line of /proc/meminfo.
std::optional<unsigned long long> MemInfoField(const char* key) {
    std::FILE* f = std::fopen("/proc/meminfo", "re");
    if (!f) return std::nullopt;
    const size_t keyLength = std::strlen(key);
    char line[256];
    std::optional<unsigned long long> result;
    while (std::fgets(line, sizeof line, f)) {
        unsigned long long value = 0;
        if (std::strncmp(line, key, keyLength) == 0 && line[keyLength] == ':' &&
            std::sscanf(line + keyLength + 1, "%llu", &value) == 1) {
            result = value;
            break;
        }
    }
    std::fclose(f);
    return result;
}

// CAP_IPC_LOCK (bit 14) in the effective set lifts the locking limit.
bool HoldsIpcLock() {
    std::FILE* f = std::fopen("/proc/self/status", "re");
    if (!f) return false;
    char line[256];
    bool held = false;
    while (std::fgets(line, sizeof line, f)) {
        unsigned long long caps = 0;
        if (std::sscanf(line, "CapEff: %llx", &caps) == 1) {
            held = (caps >> 14) & 1;
            break;
        }
    }
    std::fclose(f);
    return held;
}

}  // namespace

bool EnableLockMemoryRight() {
    rlimit limit{};
    const bool mayLock = HoldsIpcLock() || (getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && limit.rlim_cur > 0);
    const auto total = MemInfoField("HugePages_Total");
    return mayLock && total && *total > 0 && LargePageMinimum() > 0;
}

size_t LargePageMinimum() {
    const auto kib = MemInfoField("Hugepagesize");
    return kib ? static_cast<size_t>(*kib) * 1024 : 0;
}

void* CommitLargePages(size_t bytes) {
    const size_t page = LargePageMinimum();
    if (bytes == 0 || page == 0 || bytes % page != 0) return nullptr;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_HUGETLB, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void ReleaseLargePages(void* base, size_t bytes) {
    if (base) munmap(base, bytes);
}

}  // namespace vrax::platform
