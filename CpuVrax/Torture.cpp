#include "Torture.h"

#include <atomic>

#include "CpuTestContext.h"
#include "LucasTest.h"
#include "TestSettings.h"
#include "gwnum.h"

namespace vrax {

uint32_t CacheShare(const CpuFacts& f, uint32_t workerCount) {
    uint32_t total = f.l4TotalKb ? f.l4TotalKb : f.l3TotalKb ? f.l3TotalKb : f.l2TotalKb ? f.l2TotalKb : f.l1TotalKb;
    if (total == 0 || workerCount == 0) return 8192;
    return ((total / 12) / workerCount) * 1024;
}

Schedule BuildSchedule(uint32_t minLength, uint32_t maxLength, uint32_t features, uint32_t cacheShare) {
    Schedule s;
    uint32_t h = gwfft_length(features, 1.0, 2, minLength * 15, -1);
    if (h > maxLength) return s;
    do {
        const uint32_t e = gwfft_max_exponent(features, h);
        if (h >= minLength && e > kSmallestTableExponent && s.lengths.size() < kMaxScheduleLengths) {
            s.lengths.push_back(h);
            if (h > 2 * cacheShare) ++s.largeCount;
        }
        // The kit never offers a length without exponents; guard the walk
        // anyway so that it always moves upwards.
        if (e == 0) break;
        const uint32_t next = gwfft_length(features, 1.0, 2, e + 100, -1);
        if (next <= h && next != 0) break;
        h = next;
    } while (h != 0 && h <= maxLength);
    return s;
}

SlotPicker::SlotPicker(int32_t entries, int32_t largeCount)
    : j_(entries), t_(largeCount), large_(entries - largeCount), small_(0) {}

int32_t SlotPicker::Next() {
    const bool useLarge = (v_ % j_) < t_;
    int32_t& cursor = useLarge ? large_ : small_;
    const int32_t entry = cursor;
    cursor = cursor + 1 == j_ ? 0 : cursor + 1;
    // v grows by t per slot; wrap it as 32-bit arithmetic would rather than
    // overflow after very many skipped slots.
    v_ = static_cast<int32_t>(static_cast<uint32_t>(v_) + static_cast<uint32_t>(t_));
    return entry;
}

int32_t TortureWorker(int32_t workerIndex, int32_t workerCount) {
    CpuTestContext& ctx = GetCpuTestContext();
    const auto n = static_cast<uint32_t>(workerCount);
    PriorityInfo priority{workerIndex, 0, workerCount, GetTestSetting(keys::TortureTestThreads, 1)};
    SetWorkerPriority(priority);

    const uint32_t c = CacheShare(GetCpuFacts(), n);
    uint32_t minLength = static_cast<uint32_t>(GetTestSetting(keys::MinTortureFFT, 4)) * 1024;
    if (minLength < 32) minLength = 32;
    const uint32_t maxLength = static_cast<uint32_t>(GetTestSetting(keys::MaxTortureFFT, 4096)) * 1024;

    uint32_t memoryShare = static_cast<uint32_t>(GetTestSetting(keys::TortureMem, 8)) / n;
    void* memory = nullptr;
    while (memoryShare > 8) {
        memory = gwaligned_alloc(static_cast<size_t>(memoryShare) * 1048576, 128);
        if (memory) break;
        --memoryShare;
    }
    const uint32_t weakMask = static_cast<uint32_t>(GetTestSetting(keys::TortureWeak, 0));
    const uint32_t features = gwcpu().featureWord & ~weakMask;

    const Schedule schedule = BuildSchedule(minLength, maxLength, features, c);
    const auto j = static_cast<int32_t>(schedule.lengths.size());
    if (j == 0) {
        gwaligned_free(memory);
        return 0;
    }
    std::vector<uint32_t> resumeRows(schedule.lengths.size(), 0);
    const auto tortureMinutes = static_cast<uint32_t>(GetTestSetting(keys::TortureTime, 15));
    const auto startSlot = static_cast<int32_t>(ctx.Get(CpuSharedBlock::kStartSlot));
    auto k = static_cast<int32_t>(ctx.Get(CpuSharedBlock::kCurrentSlot));
    SlotPicker picker(j, schedule.largeCount);

    int32_t result = 0;
    for (;;) {
        const int32_t entry = picker.Next();
        if (k < startSlot) {
            ++k;
            continue;
        }
        const auto slot = static_cast<uint64_t>(static_cast<uint32_t>(k));
        uint64_t highest = ctx.highestSlot.load(std::memory_order_relaxed);
        while (highest < slot && !ctx.highestSlot.compare_exchange_weak(highest, slot, std::memory_order_relaxed)) {
        }
        StoreSlot(ctx.mirror, CpuSharedBlock::kCurrentSlot, slot);
        const uint32_t length = schedule.lengths[static_cast<size_t>(entry)];
        result = TestFftLength(workerIndex, priority, length, length <= c, tortureMinutes,
                               &resumeRows[static_cast<size_t>(entry)], memoryShare, memory, weakMask);
        ++k;
        if (result != 0) break;
    }
    gwaligned_free(memory);
    return result;
}

namespace {

void WorkerEntry(void* arg) {
    auto* start = static_cast<TortureStart*>(arg);
    TortureWorker(start->workerIndex, start->workerCount);
}

}  // namespace

int32_t TortureMaster(int32_t workerCount) {
    LoadProcessTopology();
    GatherCpuInfo();
    for (int32_t i = 1; i < workerCount; ++i) {
        auto* start = new (std::nothrow) TortureStart{i, workerCount};
        if (!start) return 0;
        // Never joined: workers run until the process ends.
        if (!gwthread_start(&WorkerEntry, start)) return 0;
    }
    return TortureWorker(0, workerCount);
}

void TortureMasterEntry(void* arg) {
    auto* start = static_cast<TortureStart*>(arg);
    TortureMaster(start->workerCount);
}

}  // namespace vrax
