// The torture test: a master that describes the processor and starts one
// worker per configured thread; each worker walks its schedule of FFT
// lengths, one torture-time slot at a time, for ever.
#pragma once

#include <cstdint>
#include <vector>

#include "CpuDiscovery.h"
#include "TestSettings.h"

namespace vrax {

inline constexpr int32_t kMaxTortureWorkers = 1024;
inline constexpr size_t kMaxScheduleLengths = 500;
inline constexpr uint32_t kSmallestTableExponent = 15169;

struct TortureStart {
    int32_t workerIndex = 0;
    int32_t workerCount = 0;
};

// Workers a `threadCount` slot runs: its low 32 bits, at most the master's
// table of 1024; 0 runs none.
int32_t TortureWorkerCount(uint64_t threadCountSlot);

// A worker's share of the test memory in MB: the per-worker figure of the
// data set and memory mode, taken from the count of workers that run, so a
// count above the table (whose 32-bit product may wrap) gives no larger share.
uint32_t TortureMemoryShareMb(SettingsInputs in, uint32_t workerCount);

// Slot numbers stop at the largest signed 32-bit value rather than wrap.
inline int32_t NextSlotNumber(int32_t k) { return k == INT32_MAX ? k : k + 1; }

// The master's thread body: the argument is a TortureStart with the count.
void TortureMasterEntry(void* start);
int32_t TortureMaster(int32_t workerCount);
int32_t TortureWorker(int32_t workerIndex, int32_t workerCount);

// The worker's share of the outermost cache level present, compared with FFT
// lengths: ((total KB / 12) / N) * 1024; 8192 when no cache is known.
uint32_t CacheShare(const CpuFacts& facts, uint32_t workerCount);

struct Schedule {
    std::vector<uint32_t> lengths;  // ascending
    int32_t largeCount = 0;          // the last entries, above 2 * cache share
};
// The lengths from `minLength` to `maxLength` that the kit offers under the
// feature word, walked by the largest exponent of each plus 100.
Schedule BuildSchedule(uint32_t minLength, uint32_t maxLength, uint32_t features, uint32_t cacheShare);

// Which schedule entry each slot uses: the large lengths spread evenly, t of
// every j slots.
class SlotPicker {
public:
    SlotPicker(int32_t entries, int32_t largeCount);
    // The entry of the next slot (skipped slots included).
    int32_t Next();
    // Moves on as `n` calls of Next would, without walking them one by one.
    void Skip(uint64_t n);

private:
    int32_t j_;
    int32_t t_;
    int32_t large_;
    int32_t small_;
    int32_t v_ = 0;  // t * slots passed, kept modulo j
};

// Moves the picker past the slots below `startSlot` (signed) and returns the
// first slot number that runs: max(k, startSlot).
int32_t SkipToStartSlot(SlotPicker& picker, int32_t k, int32_t startSlot);

}  // namespace vrax
