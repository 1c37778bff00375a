#include "Bandwidth.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>

#include "MemKernels.h"
#include "Seed.h"
#include "vrax/platform/Clock.h"
#include "vrax/platform/LargePages.h"
#include "vrax/platform/Memory.h"
#include "vrax/platform/Thread.h"

namespace vrax {

std::atomic<bool> bandwidthGo{false};
std::atomic<bool> bandwidthStop{false};
std::atomic<uint64_t> bandwidthTargetPasses{kBandwidthNoTarget};

BandwidthPlan PlanBandwidth(uint64_t sizeKib, int32_t threads, bool sharedBuffer) {
    BandwidthPlan plan;
    // Below 1 KiB no repetition count exists, above 1 GiB it would be 0.
    if (sizeKib < kBandwidthMinKib || sizeKib > kBandwidthMaxKib || threads < 1 || threads > kBandwidthMaxThreads)
        return plan;
    uint64_t blocks = 4 * sizeKib;
    if (!sharedBuffer) {
        if (blocks < static_cast<uint64_t>(threads)) return plan;
        blocks /= static_cast<uint64_t>(threads);
    }
    plan.refused = false;
    plan.blocks = blocks;
    plan.reps = kBandwidthMaxKib / sizeKib;
    plan.bufferBytes = blocks * kBandwidthBlockBytes;
    plan.passBytes = plan.reps * plan.bufferBytes;
    return plan;
}

float BandwidthRate(int32_t totalPasses, uint64_t reps, uint64_t blocks, int32_t longestUs) {
    if (longestUs <= 0) return 0.0f;  // no time measured: no rate rather than infinity
    const uint64_t bytes = static_cast<uint64_t>(static_cast<int64_t>(totalPasses)) * reps * blocks * kBandwidthBlockBytes;
    return static_cast<float>(static_cast<double>(bytes) / 1e9 * 1e6 / longestUs);
}

std::string BandwidthLine(uint64_t sizeKib, int32_t direction, float rate) {
    std::ostringstream line;
    line << "bandwidth (" << sizeKib << "kB " << (direction == kBandwidthRead ? "Read" : "Write") << ") :  " << rate
         << "GB / s";
    return line.str();
}

namespace {

void AwaitGo() {
    while (!bandwidthGo.load(std::memory_order_acquire)) {
    }
}

void ReadPasses(BandwidthThreadState& s) {
    AwaitGo();
    uint64_t passes = 0;
    while (passes < bandwidthTargetPasses.load(std::memory_order_acquire)) {
        BandwidthRead(s.buffer, s.blocks, s.reps);
        s.passes.store(++passes, std::memory_order_relaxed);
    }
    s.endTime = platform::MonotonicNs();
}

// Each pass stores a 16-byte pattern of its own from the table.
template <bool kNonTemporal>
void WritePasses(BandwidthThreadState& s) {
    AwaitGo();
    uint64_t passes = 0;
    if (!bandwidthStop.load(std::memory_order_acquire)) {
        for (;;) {
            const uint64_t* pattern = s.patternTable + 2 * (passes % (s.patternPeriod / 2));
            if constexpr (kNonTemporal)
                BandwidthWriteNt(s.buffer, s.blocks, s.reps, pattern);
            else
                BandwidthWrite(s.buffer, s.blocks, s.reps, pattern);
            const bool stop = bandwidthStop.load(std::memory_order_acquire);
            s.passes.store(++passes, std::memory_order_relaxed);
            if (stop) break;
        }
    }
    s.endTime = platform::MonotonicNs();
}

// One buffer in large pages when asked and granted, else in normal pages.
struct Buffer {
    void* base = nullptr;
    size_t bytes = 0;
    bool large = false;
    ~Buffer() {
        if (large)
            platform::ReleaseLargePages(base, bytes);
        else
            platform::ReleasePages(base, bytes);
    }
};

// Written once before the go: on Linux an untouched page reads from the one
// shared zero page, and a read figure would then measure a cache, not memory.
std::unique_ptr<Buffer> Backed(std::unique_ptr<Buffer> b) {
    std::memset(b->base, 0, b->bytes);
    return b;
}

std::unique_ptr<Buffer> RequestBuffer(uint64_t bytes, bool largePages) {
    auto b = std::make_unique<Buffer>();
    b->bytes = static_cast<size_t>(bytes);
    if (largePages) {
        const size_t page = platform::LargePageMinimum();
        if (page > 0) {
            const size_t rounded = (b->bytes + page - 1) / page * page;
            b->base = platform::CommitLargePages(rounded);
            if (b->base) {
                b->bytes = rounded;
                b->large = true;
                return Backed(std::move(b));
            }
        }
    }
    b->base = platform::CommitPages(b->bytes);
    if (!b->base) return nullptr;
    return Backed(std::move(b));
}

}  // namespace

void BandwidthReadThread(BandwidthThreadState& s) { ReadPasses(s); }
void BandwidthWriteThread(BandwidthThreadState& s) { WritePasses<false>(s); }
void BandwidthWriteNtThread(BandwidthThreadState& s) { WritePasses<true>(s); }

BandwidthRun RunBandwidth(bool largePages, int32_t direction, uint64_t sizeKib, int32_t threads, bool nonTemporal,
                          bool sharedBuffer) {
    BandwidthRun run;
    if (direction != kBandwidthRead && direction != kBandwidthWrite) return run;
    void (*body)(BandwidthThreadState&) = direction == kBandwidthRead ? BandwidthReadThread
                                          : nonTemporal              ? BandwidthWriteNtThread
                                                                     : BandwidthWriteThread;
    const BandwidthPlan plan = PlanBandwidth(sizeKib, threads, sharedBuffer);
    if (plan.refused) return run;

    bandwidthGo.store(false, std::memory_order_release);
    bandwidthStop.store(false, std::memory_order_release);
    bandwidthTargetPasses.store(kBandwidthNoTarget, std::memory_order_release);

    std::mt19937_64 generator(NonDeterministicSeed());
    alignas(16) uint64_t patternTable[kBandwidthPatternWords];
    for (uint64_t& v : patternTable) v = generator();

    std::vector<std::unique_ptr<Buffer>> buffers;
    std::vector<std::unique_ptr<BandwidthThreadState>> states;
    std::vector<platform::Thread> threadObjects;
    run.largePages = true;
    bool failed = false;
    // No memory for the bookkeeping counts as no memory for a buffer: the
    // threads started so far are stopped below and the entry is refused.
    try {
        threadObjects.resize(static_cast<size_t>(threads));
        if (sharedBuffer) {
            buffers.push_back(RequestBuffer(plan.bufferBytes, largePages));
            failed = !buffers.back();
        }
        for (int32_t k = 0; k < threads && !failed; ++k) {
            if (!sharedBuffer) {
                buffers.push_back(RequestBuffer(plan.bufferBytes, largePages));
                if (!buffers.back()) {
                    failed = true;
                    break;
                }
            }
            auto state = std::make_unique<BandwidthThreadState>();
            state->buffer = buffers.back()->base;
            state->blocks = plan.blocks;
            state->reps = plan.reps;
            state->patternTable = patternTable;
            BandwidthThreadState* s = state.get();
            states.push_back(std::move(state));
            if (!threadObjects[static_cast<size_t>(k)].Start([body, s] { body(*s); })) failed = true;
        }
    } catch (const std::exception&) {
        failed = true;
    }
    for (const auto& b : buffers)
        if (b && !b->large) run.largePages = false;

    if (failed) {
        // The started threads make no pass and end at once.
        bandwidthTargetPasses.store(0, std::memory_order_release);
        bandwidthStop.store(true, std::memory_order_release);
        bandwidthGo.store(true, std::memory_order_release);
        for (auto& t : threadObjects) t.Join();
        run.largePages = false;
        return run;
    }

    bandwidthGo.store(true, std::memory_order_release);
    const int64_t tGo = platform::MonotonicNs();
    do {
        platform::SleepMs(kBandwidthCalibrationStepMs);
    } while ((platform::MonotonicNs() - tGo) / 1'000'000 < kBandwidthCalibrationMs);

    uint64_t most = 0;
    for (const auto& s : states) most = std::max(most, s->passes.load(std::memory_order_relaxed));
    run.target = BandwidthTarget(most);
    bandwidthTargetPasses.store(run.target, std::memory_order_release);
    bandwidthStop.store(true, std::memory_order_release);
    for (auto& t : threadObjects) t.Join();

    uint64_t total = 0;
    int32_t longest = 0;
    for (const auto& s : states) {
        const uint64_t p = s->passes.load(std::memory_order_relaxed);
        run.passes.push_back(p);
        total += p;
        longest = std::max(longest, static_cast<int32_t>((s->endTime - tGo) / 1000));
    }
    run.rate = BandwidthRate(static_cast<int32_t>(total), plan.reps, plan.blocks, longest);
    return run;
}

float MeasureBandwidth(bool largePages, int32_t direction, uint64_t sizeKib, int32_t threads, bool nonTemporal,
                       bool sharedBuffer) {
    BandwidthRun run;
    try {
        run = RunBandwidth(largePages, direction, sizeKib, threads, nonTemporal, sharedBuffer);
    } catch (const std::exception&) {
        return kBandwidthRefused;  // no memory for the figures once the threads were joined
    }
    if (run.rate == kBandwidthRefused) return kBandwidthRefused;
    std::cout << BandwidthLine(sizeKib, direction, run.rate) << std::endl;
    return run.rate;
}

}  // namespace vrax
