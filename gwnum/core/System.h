// The few operating-system services the kit uses, one file per platform
// (System_posix.cpp, System_win32.cpp).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace gwcore {

// Memory aligned to `alignment` (a power of two, at least sizeof(void*));
// null on failure. Released only by SystemAlignedFree.
void* SystemAlignedAlloc(size_t bytes, size_t alignment);
void SystemAlignedFree(void* block);

// Sleeps while `word` still holds `seen` (it may return early); wakes every
// thread sleeping on `word`.
void SystemWait(std::atomic<uint32_t>& word, uint32_t seen);
void SystemWakeAll(std::atomic<uint32_t>& word);

}  // namespace gwcore
