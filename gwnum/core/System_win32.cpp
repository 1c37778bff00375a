#include "System.h"

#include <malloc.h>
#include <windows.h>

namespace gwcore {

void* SystemAlignedAlloc(size_t bytes, size_t alignment) { return _aligned_malloc(bytes, alignment); }

void SystemAlignedFree(void* block) { _aligned_free(block); }

// WaitOnAddress rather than std::atomic::wait: mingw's libstdc++ 12 lost a
// wake-up within a few tens of thousands of hand-offs under Wine.
void SystemWait(std::atomic<uint32_t>& word, uint32_t seen) {
    WaitOnAddress(reinterpret_cast<volatile uint32_t*>(&word), &seen, sizeof seen, INFINITE);
}

void SystemWakeAll(std::atomic<uint32_t>& word) { WakeByAddressAll(reinterpret_cast<uint32_t*>(&word)); }

}  // namespace gwcore
