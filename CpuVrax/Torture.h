// The torture test: a master that describes the processor and starts one
// worker per configured thread; each worker walks its schedule of FFT
// lengths, one torture-time slot at a time, for ever.
#pragma once

#include <cstdint>
#include <vector>

#include "CpuDiscovery.h"

namespace vrax {

inline constexpr int32_t kMaxTortureWorkers = 1024;
inline constexpr size_t kMaxScheduleLengths = 500;
inline constexpr uint32_t kSmallestTableExponent = 15169;

struct TortureStart {
    int32_t workerIndex = 0;
    int32_t workerCount = 0;
};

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

private:
    int32_t j_;
    int32_t t_;
    int32_t large_;
    int32_t small_;
    int32_t v_ = 0;
};

}  // namespace vrax
