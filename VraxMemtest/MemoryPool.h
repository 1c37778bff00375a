// The test memory: 4 MiB chunks, as many as asked for but leaving 1 GiB of
// physical memory free, shared out evenly among the test threads.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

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

}  // namespace vrax
