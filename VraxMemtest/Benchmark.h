// The ten-second benchmark: every worker reads, writes or (mixed) reads or
// writes its own 4 MiB chunks; the score is the number of 4 MiB operations
// of all workers together.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "MemKernels.h"
#include "MemoryPool.h"
#include "Seed.h"
#include "vrax/platform/Clock.h"
#include "vrax/platform/Thread.h"

namespace vrax {

inline constexpr size_t kBenchmarkScratchBytes = 32768;
// Each worker's own run length, from its own start.
inline constexpr int64_t kBenchmarkRunNs = 10'001'000'000;
// The write workers' draws: [2^61, 2^62].
inline constexpr int64_t kBenchmarkDrawLow = int64_t{1} << 61;
inline constexpr int64_t kBenchmarkDrawHigh = int64_t{1} << 62;

struct BenchmarkWorker {
    const std::vector<void*>* chunkList = nullptr;
    void* scratch = nullptr;
    int32_t workerIndex = 0;
    int32_t processorGroupCount = 1;
    uint64_t chunkCount = 0;
    uint64_t reads = 0;
    uint64_t writes = 0;
    platform::Thread workerThread;
};

// The group that holds logical processor `index`: the first whose running
// total of active processors exceeds it, else the last group.
int32_t BenchmarkGroupOf(int32_t index, const std::vector<int32_t>& activePerGroup);

// Moves the calling thread into the group of logical processor
// `workerIndex`, keeping its mask; nothing on a one-group machine.
void BindToProcessorGroup(BenchmarkWorker& w);

// The worker loops on a given clock, so that tests can count exactly.
template <class Now>
void BenchmarkReadLoop(BenchmarkWorker& w, int64_t runNs, Now now) {
    const int64_t t0 = now();
    w.reads = 0;
    if (w.chunkList->empty()) return;
    for (;;) {
        for (void* chunk : *w.chunkList) {
            ReadPagesSse(0, chunk, w.scratch);
            ++w.reads;
            if (now() - t0 >= runNs) return;
        }
    }
}

template <class Now>
void BenchmarkWriteLoop(BenchmarkWorker& w, int64_t runNs, Now now) {
    const int64_t t0 = now();
    std::mt19937_64 generator(NonDeterministicSeed());
    std::uniform_int_distribution<int64_t> draw(kBenchmarkDrawLow, kBenchmarkDrawHigh);
    w.writes = 0;
    if (w.chunkList->empty()) return;
    auto* pattern = static_cast<int64_t*>(w.scratch);
    for (;;) {
        for (void* chunk : *w.chunkList) {
            for (int k = 0; k < 3; ++k) pattern[k] = draw(generator);
            FillChunkBytes(chunk, 0);
            ++w.writes;
            if (now() - t0 >= runNs) return;
            StreamPatternSse(chunk, w.scratch);
            ++w.writes;
            if (now() - t0 >= runNs) return;
        }
    }
}

// Thread bodies: bound to their group, then the loop for `runNs`.
void BenchmarkReadWorker(BenchmarkWorker& w, int64_t runNs = kBenchmarkRunNs);
void BenchmarkWriteWorker(BenchmarkWorker& w, int64_t runNs = kBenchmarkRunNs);

// Starts one thread per worker for `type` (0 read, 1 write, 2 mixed: odd
// workers read, even ones write; any other type starts nothing), joins them
// in order and returns the sum of their counts. Workers whose thread cannot
// be started count nothing.
uint64_t RunBenchmarkThreads(std::vector<BenchmarkWorker*>& workers, int32_t type,
                             int64_t runNs = kBenchmarkRunNs);

// The plain benchmark record for `score` and marker d.
std::string BenchmarkRecordText(uint64_t score, uint64_t marker);

// The whole benchmark on the pool: workers, initial fill, threads, score and
// record posted. False when a worker's scratch memory is refused (nothing
// is posted then).
bool RunBenchmarkMode(MemoryPool& pool);

}  // namespace vrax
