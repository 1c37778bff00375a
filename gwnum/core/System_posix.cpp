#include "System.h"

#include <climits>
#include <cstdlib>

#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace gwcore {

namespace {
constexpr size_t kHugePage = size_t(2) << 20;  // x86-64's transparent huge page
}  // namespace

// Blocks of a huge page or more (the numbers and tables of the long
// lengths) go in whole, aligned huge pages where the system gives them; in
// "madvise" mode it gives none unless asked. An 8M number spans 16,384 small
// pages, beyond what the TLB holds, and a column pass touches a page per row.
// Where huge pages are off the advice is refused and nothing changes.
void* SystemAlignedAlloc(size_t bytes, size_t alignment) {
    const bool huge = bytes >= kHugePage;
    if (huge) {
        alignment = alignment > kHugePage ? alignment : kHugePage;
        bytes = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    }
    void* p = nullptr;
    if (posix_memalign(&p, alignment, bytes) != 0) return nullptr;
    if (huge) madvise(p, bytes, MADV_HUGEPAGE);
    return p;
}

void SystemAlignedFree(void* block) { std::free(block); }

void SystemWait(std::atomic<uint32_t>& word, uint32_t seen) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}

void SystemWakeAll(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace gwcore
