// The endless stress test: every chunk verified, disturbed and rewritten by
// one pinned worker per thread, pass after pass; the main thread publishes
// completed cycles and errors once a second.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "MemKernels.h"
#include "MemoryPool.h"
#include "vrax/platform/Priority.h"
#include "vrax/platform/Thread.h"

namespace vrax {

struct MemTestContext;

inline constexpr size_t kStressScratchBytes = 32768;
inline constexpr size_t kStressAccumulatorBytes = 32;

struct StressWorker {
    const std::vector<void*>* chunkList = nullptr;
    void* scratch = nullptr;
    void* accumulator = nullptr;
    bool useAvx = false;
    int32_t workerIndex = 0;
    int32_t processorGroupCount = 1;
    uint64_t chunkCount = 0;
    // One writer (the worker), read by the monitor.
    std::atomic<uint64_t> passes{0};
    std::atomic<uint64_t> errors{0};
    int32_t cpuCount = 0;
    platform::Thread workerThread;
};

// The two kernel families as the workers use them.
struct AvxFamily {
    static constexpr int kLanes = 4;
    static constexpr bool kVerifyAfterRewrite = false;
    static void Write(uint32_t r, void* chunk, void* scratch) { WritePagePatternAvx(r, chunk, scratch); }
    static void Disturb(uint32_t r, void* chunk, void* scratch) { DisturbPagesAvx(r, chunk, scratch); }
    static void Verify(uint32_t r, const void* chunk, void* scratch, void* acc) {
        VerifyPagePatternAvx(r, chunk, scratch, acc);
    }
};
struct SseFamily {
    static constexpr int kLanes = 2;
    static constexpr bool kVerifyAfterRewrite = true;
    static void Write(uint32_t r, void* chunk, void* scratch) { WritePagePatternSse(r, chunk, scratch); }
    static void Disturb(uint32_t r, void* chunk, void* scratch) { DisturbPagesSse(r, chunk, scratch); }
    static void Verify(uint32_t r, const void* chunk, void* scratch, void* acc) {
        VerifyPagePatternSse(r, chunk, scratch, acc);
    }
};

// The 256-bit family only where the setting asks for it and the processor
// has it: on any other processor its first instruction would fault.
bool UseAvxFamily(uint64_t useAvxSetting);

// Verifies one chunk at rotation 0: the number of non-zero difference lanes.
template <class Family>
uint64_t VerifyChunk(StressWorker& w, const void* chunk) {
    auto* lanes = static_cast<uint64_t*>(w.accumulator);
    for (int j = 0; j < Family::kLanes; ++j) lanes[j] = 0;
    Family::Verify(0, chunk, w.scratch, w.accumulator);
    uint64_t found = 0;
    for (int j = 0; j < Family::kLanes; ++j) found += lanes[j] != 0;
    return found;
}

struct NoStoreHook {
    void operator()(void*) const {}
};

// Pins the calling thread to worker `index`'s processor; failures leave the
// thread where it is.
void BindToProcessor(StressWorker& w, int32_t index);

// One pass over the worker's chunks. `afterStore(chunk)` runs after every
// disturb and rewrite of a chunk (a test's fault injector; nothing in runs).
template <class Family, class Hook = NoStoreHook>
void StressPass(StressWorker& w, Hook&& afterStore = {}) {
    const auto rotation = static_cast<uint32_t>(w.passes.load(std::memory_order_relaxed));
    uint64_t errors = w.errors.load(std::memory_order_relaxed);
    for (void* chunk : *w.chunkList) {
        errors += VerifyChunk<Family>(w, chunk);
        w.errors.store(errors, std::memory_order_relaxed);
        Family::Disturb(rotation, chunk, w.scratch);
        afterStore(chunk);
        Family::Write(0, chunk, w.scratch);
        afterStore(chunk);
        if constexpr (Family::kVerifyAfterRewrite) {
            errors += VerifyChunk<Family>(w, chunk);
            w.errors.store(errors, std::memory_order_relaxed);
        }
    }
    w.passes.store(w.passes.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// A worker's life on its own thread: pinned, below normal, passes for ever.
template <class Family, class Hook = NoStoreHook>
[[noreturn]] void RunStressWorker(StressWorker& w, Hook&& afterStore = {}) {
    BindToProcessor(w, w.workerIndex);
    (void)platform::SetThreadPriorityBelowNormal();
    for (;;) StressPass<Family>(w, afterStore);
}

// Thread bodies.
[[noreturn]] void StressWorkerAvx(StressWorker& w);
[[noreturn]] void StressWorkerSse(StressWorker& w);

// Where worker `index` runs: the processor group (walking the groups' active
// counts) and the bit within it. moveGroup is false on a one-group machine;
// bit is outside 0..63 when no single processor fits.
struct ProcessorPlacement {
    bool moveGroup = false;
    int32_t group = 0;
    int32_t bit = 0;
};
ProcessorPlacement PlaceOnProcessor(int32_t index, int32_t cpuCount, const std::vector<int32_t>& activePerGroup);

// Completed cycles for the slowest worker's pass count.
constexpr uint64_t StressCycles(uint64_t minPasses) { return (minPasses + 1) / 10; }

// One monitor step: totals into the context and its mirror.
void PublishStressFigures(MemTestContext& ctx, const std::vector<StressWorker*>& workers);

// Creates the workers, fills their chunks, starts them 150 ms apart and
// monitors them for ever. Returns only when the set-up fails (scratch memory
// or a thread refused), with the exit code for that.
int RunStressMode(MemoryPool& pool);

}  // namespace vrax
