// The test memory: 4 MiB chunks, as many as asked for but leaving 1 GiB of
// physical memory free, shared out evenly among the test threads.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

#include "vrax/platform/Affinity.h"
#include "vrax/platform/Memory.h"

namespace vrax {

struct MemoryPool {
    std::vector<void*> chunks;                    // allocation order
    std::vector<std::vector<void*>> threadChunks;  // one list per thread
    uint64_t chunkSize = 0;
    uint64_t reserveKib = 0;
    uint64_t chunkCount = 0;
    uint64_t targetChunks = 0;
};

inline constexpr uint64_t kPoolChunkBytes = 4u << 20;
inline constexpr uint64_t kPoolReserveKib = 1u << 20;

// What the pool asks of the system; tests replace both.
struct PoolServices {
    std::function<std::optional<uint64_t>()> availablePhysicalBytes;
    std::function<void*(uint64_t bytes)> allocateChunk;  // nullptr when refused
};
PoolServices PlatformPoolServices();

// Fills `pool` for `threads` threads of `mbPerThread` MiB each. Throws a
// standard exception when some thread would get no chunk, and refuses
// (throws) a thread count below 1 and settings whose product is negative or
// overflows.
MemoryPool& SetupMemoryPool(MemoryPool& pool, int32_t threads, int32_t mbPerThread,
                            const PoolServices& services = PlatformPoolServices());

// `n` workers over the pool's lists, kept until the process ends: each gets
// `scratchBytes` of committed scratch, its index and the group count, then
// what `prepare` gives it (false: no memory for it), and last its list, each
// chunk written by `write(chunk, scratch)`. Nothing (nullptr) when memory
// runs out: no memory for the records fails as no memory for a scratch does.
template <class Worker, class Prepare, class Write>
std::vector<Worker*>* NewPoolWorkers(MemoryPool& pool, uint64_t n, size_t scratchBytes, Prepare prepare, Write write) {
    const int32_t groups = platform::ActiveProcessorGroupCount();
    std::vector<Worker*>* workers = nullptr;
    try {
        workers = new std::vector<Worker*>();
        workers->reserve(static_cast<size_t>(n));
        for (uint64_t k = 0; k < n; ++k) {
            auto* w = new Worker();
            w->scratch = platform::CommitPages(scratchBytes);
            if (!w->scratch || !prepare(*w)) return nullptr;
            w->workerIndex = static_cast<int32_t>(k);
            w->processorGroupCount = groups;
            workers->push_back(w);
        }
    } catch (const std::exception&) {
        return nullptr;
    }
    for (Worker* w : *workers) {
        w->chunkList = &pool.threadChunks[static_cast<size_t>(w->workerIndex)];
        w->chunkCount = w->chunkList->size();
        for (void* chunk : *w->chunkList) write(chunk, w->scratch);
    }
    return workers;
}

}  // namespace vrax
