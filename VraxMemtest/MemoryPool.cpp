#include "MemoryPool.h"

#include <stdexcept>

#include "vrax/platform/Memory.h"

namespace vrax {

PoolServices PlatformPoolServices() {
    return {[] { return platform::AvailablePhysicalBytes(); },
            [](uint64_t bytes) { return platform::CommitPages(static_cast<size_t>(bytes)); }};
}

MemoryPool& SetupMemoryPool(MemoryPool& pool, int32_t threads, int32_t mbPerThread, const PoolServices& services) {
    pool.chunkSize = kPoolChunkBytes;
    pool.reserveKib = kPoolReserveKib;

    // No thread count would leave the chunks without an owner (and the share
    // without a divisor); a negative or overflowing product would read as a
    // request for all memory.
    const int64_t asked = int64_t{threads} * int64_t{mbPerThread};
    if (threads <= 0) throw std::invalid_argument("memory pool: thread count below 1");
    if (mbPerThread < 0 || asked > INT32_MAX) throw std::invalid_argument("memory pool: memory setting out of range");

    const uint64_t avail = services.availablePhysicalBytes().value_or(0);
    const uint64_t reserveBytes = pool.reserveKib * 1024;
    const uint64_t cap = avail > reserveBytes ? (avail - reserveBytes) / pool.chunkSize : 0;
    const auto target = static_cast<int64_t>(static_cast<int32_t>(asked) / 4);
    pool.targetChunks = static_cast<uint64_t>(target) > cap ? cap : static_cast<uint64_t>(target);
    const auto threadCount = static_cast<uint64_t>(threads);
    // Fewer chunks than threads are certain before any is taken, and a
    // thread count from the block may be in the millions: refuse before the
    // memory or the lists are touched.
    if (pool.targetChunks < threadCount) throw std::runtime_error("memory pool: fewer chunks than threads");

    while (pool.chunks.size() < pool.targetChunks) {
        void* chunk = services.allocateChunk(pool.chunkSize);
        if (!chunk) break;
        try {
            pool.chunks.push_back(chunk);
        } catch (const std::bad_alloc&) {
            break;  // that chunk stays out of the pool
        }
    }
    pool.chunkCount = pool.chunks.size();
    if (pool.chunkCount < threadCount) throw std::runtime_error("memory pool: fewer chunks than threads");

    pool.threadChunks.resize(static_cast<size_t>(threads));
    const uint64_t per = pool.chunkCount / threadCount;
    for (int32_t t = 0; t < threads; ++t) {
        auto& list = pool.threadChunks[static_cast<size_t>(t)];
        const auto first = pool.chunks.begin() + static_cast<std::ptrdiff_t>(static_cast<uint64_t>(t) * per);
        list.assign(first, first + static_cast<std::ptrdiff_t>(per));
    }
    return pool;
}

}  // namespace vrax
