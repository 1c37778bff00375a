#include "Torture.h"

#include <exception>
#include <atomic>
#include <new>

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

int32_t TortureWorkerCount(uint64_t threadCountSlot) {
    const auto requested = static_cast<uint32_t>(threadCountSlot);
    return requested > static_cast<uint32_t>(kMaxTortureWorkers) ? kMaxTortureWorkers
                                                                  : static_cast<int32_t>(requested);
}

uint32_t TortureMemoryShareMb(SettingsInputs in, uint32_t workerCount) {
    if (workerCount == 0) return 0;
    in.threadCount = workerCount;
    return static_cast<uint32_t>(AnswerTestSetting(keys::TortureMem, 8, in)) / workerCount;
}

SlotPicker::SlotPicker(int32_t entries, int32_t largeCount)
    : j_(entries), t_(largeCount), large_(entries - largeCount), small_(0) {}

int32_t SlotPicker::Next() {
    const bool useLarge = v_ < t_;
    int32_t& cursor = useLarge ? large_ : small_;
    const int32_t entry = cursor;
    cursor = cursor + 1 == j_ ? 0 : cursor + 1;
    // Only v mod j is ever asked, so keep v reduced: it never overflows, and
    // every j consecutive slots hold exactly t large ones however long the run.
    v_ = static_cast<int32_t>((int64_t{v_} + t_) % j_);
    return entry;
}

void SlotPicker::Skip(uint64_t n) {
    // Any j consecutive slots take the large cursor exactly t times.
    const uint64_t rounds = n / static_cast<uint64_t>(j_);
    large_ = static_cast<int32_t>((uint64_t(large_) + rounds % uint64_t(j_) * uint64_t(t_)) % uint64_t(j_));
    small_ = static_cast<int32_t>((uint64_t(small_) + rounds % uint64_t(j_) * uint64_t(j_ - t_)) % uint64_t(j_));
    for (uint64_t i = 0; i < n % static_cast<uint64_t>(j_); ++i) (void)Next();
}

int32_t SkipToStartSlot(SlotPicker& picker, int32_t k, int32_t startSlot) {
    // Skipped slots only advance the cursors: move past them at once, so a
    // start slot near 2^31 costs no more than one of 1.
    if (k >= startSlot) return k;
    picker.Skip(static_cast<uint64_t>(int64_t{startSlot} - k));
    return startSlot;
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

    uint32_t memoryShare = TortureMemoryShareMb(CurrentSettingsInputs(), n);
    void* memory = nullptr;
    while (memoryShare > 8) {
        memory = gwaligned_alloc(static_cast<size_t>(memoryShare) * 1048576, 128);
        if (memory) break;
        --memoryShare;
    }
    const uint32_t weakMask = static_cast<uint32_t>(GetTestSetting(keys::TortureWeak, 0));
    const uint32_t features = gwcpu().featureWord & ~weakMask;

    Schedule schedule;
    std::vector<uint32_t> resumeRows;
    try {
        schedule = BuildSchedule(minLength, maxLength, features, c);
        resumeRows.assign(schedule.lengths.size(), 0);
    } catch (const std::exception&) {
        // No memory for the schedule: the worker stops as on any exhausted memory.
        gwaligned_free(memory);
        return kLucasNoMemoryForList;
    }
    const auto j = static_cast<int32_t>(schedule.lengths.size());
    if (j == 0) {
        gwaligned_free(memory);
        return 0;
    }
    const auto tortureMinutes = static_cast<uint32_t>(GetTestSetting(keys::TortureTime, 15));
    const auto startSlot = static_cast<int32_t>(ctx.Get(CpuSharedBlock::kStartSlot));
    auto k = static_cast<int32_t>(ctx.Get(CpuSharedBlock::kCurrentSlot));
    SlotPicker picker(j, schedule.largeCount);

    k = SkipToStartSlot(picker, k, startSlot);

    int32_t result = 0;
    for (;;) {
        const int32_t entry = picker.Next();
        const auto slot = static_cast<uint64_t>(static_cast<uint32_t>(k));
        uint64_t highest = ctx.highestSlot.load(std::memory_order_relaxed);
        while (highest < slot && !ctx.highestSlot.compare_exchange_weak(highest, slot, std::memory_order_relaxed)) {
        }
        StoreSlot(ctx.mirror, CpuSharedBlock::kCurrentSlot, slot);
        const uint32_t length = schedule.lengths[static_cast<size_t>(entry)];
        result = TestFftLength(workerIndex, priority, length, length <= c, tortureMinutes,
                               &resumeRows[static_cast<size_t>(entry)], memoryShare, memory, weakMask);
        k = NextSlotNumber(k);
        if (result != 0) break;
    }
    gwaligned_free(memory);
    return result;
}

namespace {

// What the kit or the library cannot allocate ends the worker, as exhausted
// memory does; nothing may escape a thread body.
int32_t GuardedWorker(int32_t workerIndex, int32_t workerCount) {
    try {
        return TortureWorker(workerIndex, workerCount);
    } catch (const std::exception&) {
        return kLucasNoMemoryForList;
    }
}

void WorkerEntry(void* arg) {
    auto* start = static_cast<TortureStart*>(arg);
    GuardedWorker(start->workerIndex, start->workerCount);
}

}  // namespace

int32_t TortureMaster(int32_t workerCount) {
    LoadProcessTopology();
    GatherCpuInfo();
    for (int32_t i = 1; i < workerCount; ++i) {
        auto* start = new (std::nothrow) TortureStart{i, workerCount};
        if (!start) return 0;
        // Never joined: workers run until the process ends.
        if (!StartKitThread(&WorkerEntry, start)) return 0;
    }
    return GuardedWorker(0, workerCount);
}

void TortureMasterEntry(void* arg) {
    auto* start = static_cast<TortureStart*>(arg);
    try {
        TortureMaster(start->workerCount);
    } catch (const std::exception&) {
        // ends the torture test as a worker that cannot start does
    }
}

}  // namespace vrax
