#include "System.h"

#include <malloc.h>
#include <windows.h>

#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "vrax/platform/LargePages.h"

namespace gwcore {

namespace {

// The blocks that went in large pages, with their sizes; every other block
// came from _aligned_malloc. Never destroyed: a block may be freed after
// static destructors have run.
struct LargeBlocks {
    std::mutex lock;
    std::vector<std::pair<void*, size_t>> blocks;
};

LargeBlocks& Large() {
    static LargeBlocks* large = new LargeBlocks;
    return *large;
}

bool LargePagesGranted() {
    static const bool granted = vrax::platform::EnableLockMemoryRight();
    return granted;
}

}  // namespace

// Blocks of a large page or more go in large pages where the account holds
// the right to lock memory (as the Linux build asks for huge pages); without
// it, or without free large pages, in normal pages.
void* SystemAlignedAlloc(size_t bytes, size_t alignment) {
    const size_t page = vrax::platform::LargePageMinimum();
    if (page && bytes >= page && alignment <= page && LargePagesGranted()) {
        const size_t rounded = (bytes + page - 1) / page * page;
        if (void* p = vrax::platform::CommitLargePages(rounded)) {
            LargeBlocks& large = Large();
            try {
                std::lock_guard<std::mutex> hold(large.lock);
                large.blocks.emplace_back(p, rounded);
                return p;
            } catch (const std::bad_alloc&) {
                vrax::platform::ReleaseLargePages(p, rounded);
            }
        }
    }
    return _aligned_malloc(bytes, alignment);
}

void SystemAlignedFree(void* block) {
    if (!block) return;
    LargeBlocks& large = Large();
    {
        std::lock_guard<std::mutex> hold(large.lock);
        for (size_t i = 0; i < large.blocks.size(); ++i)
            if (large.blocks[i].first == block) {
                const size_t bytes = large.blocks[i].second;
                large.blocks[i] = large.blocks.back();
                large.blocks.pop_back();
                vrax::platform::ReleaseLargePages(block, bytes);
                return;
            }
    }
    _aligned_free(block);
}

// WaitOnAddress rather than std::atomic::wait: mingw's libstdc++ 12 lost a
// wake-up within a few tens of thousands of hand-offs under Wine.
void SystemWait(std::atomic<uint32_t>& word, uint32_t seen) {
    WaitOnAddress(reinterpret_cast<volatile uint32_t*>(&word), &seen, sizeof seen, INFINITE);
}

void SystemWakeAll(std::atomic<uint32_t>& word) { WakeByAddressAll(reinterpret_cast<uint32_t*>(&word)); }

}  // namespace gwcore
