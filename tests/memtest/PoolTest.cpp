// The memory pool against an injected physical-memory figure and an
// allocator that can refuse.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>

#include "MemoryPool.h"

namespace {

using vrax::MemoryPool;

constexpr uint64_t kGiB = uint64_t{1} << 30;

struct PoolCase {
    const char* name;
    int32_t threads;
    int32_t mb;
    std::optional<uint64_t> availBytes;
    int failOnCall;  // 0: never
    bool throws;
    uint64_t target;
    uint64_t chunks;
    uint64_t perThread;
};

class Pool : public ::testing::TestWithParam<PoolCase> {};

TEST_P(Pool, Setup) {
    const PoolCase& c = GetParam();
    int calls = 0;
    uintptr_t next = 0x100000000;
    vrax::PoolServices services{[&] { return c.availBytes; },
                                [&](uint64_t bytes) -> void* {
                                    EXPECT_EQ(bytes, vrax::kPoolChunkBytes);
                                    if (++calls == c.failOnCall) return nullptr;
                                    next += bytes;  // distinct fake chunks, never touched
                                    return reinterpret_cast<void*>(next);
                                }};
    MemoryPool pool;
    if (c.throws) {
        EXPECT_THROW(SetupMemoryPool(pool, c.threads, c.mb, services), std::exception);
        EXPECT_LT(pool.chunkCount, static_cast<uint64_t>(std::max(c.threads, 1)));
        return;
    }
    SetupMemoryPool(pool, c.threads, c.mb, services);
    EXPECT_EQ(pool.chunkSize, 4u << 20);
    EXPECT_EQ(pool.reserveKib, 1u << 20);
    EXPECT_EQ(pool.targetChunks, c.target);
    EXPECT_EQ(pool.chunkCount, c.chunks);
    EXPECT_EQ(pool.chunks.size(), c.chunks);
    EXPECT_EQ(pool.chunkCount * 4, c.chunks * 4);  // poolMb
    ASSERT_EQ(pool.threadChunks.size(), static_cast<size_t>(c.threads));
    // Thread t holds chunks t*per .. (t+1)*per - 1, in order; the rest are nobody's.
    for (size_t t = 0; t < pool.threadChunks.size(); ++t) {
        ASSERT_EQ(pool.threadChunks[t].size(), c.perThread) << t;
        for (size_t i = 0; i < c.perThread; ++i) EXPECT_EQ(pool.threadChunks[t][i], pool.chunks[t * c.perThread + i]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Pool,
    ::testing::Values(
        PoolCase{"FourThreadsSixMiB", 4, 6, 16 * kGiB, 0, false, 6, 6, 1},
        PoolCase{"OneThreadThreeMiB", 1, 3, 16 * kGiB, 0, true, 0, 0, 0},
        PoolCase{"CappedByFreeMemory", 2, 4096, 5 * kGiB, 0, false, 1024, 1024, 512},
        PoolCase{"CapRoundsDown", 1, 4096, kGiB + 10 * (4u << 20) + 123, 0, false, 10, 10, 10},
        PoolCase{"ExactlyTheReserveFree", 1, 64, kGiB, 0, true, 0, 0, 0},
        PoolCase{"LessThanTheReserveFree", 1, 64, kGiB / 2, 0, true, 0, 0, 0},
        PoolCase{"NoMemoryFigure", 1, 64, std::nullopt, 0, true, 0, 0, 0},
        PoolCase{"TenthAllocationRefused", 4, 64, 16 * kGiB, 10, false, 64, 9, 2},
        PoolCase{"FirstAllocationRefused", 1, 64, 16 * kGiB, 1, true, 0, 0, 0},
        PoolCase{"FewerChunksThanThreads", 8, 3, 16 * kGiB, 0, true, 0, 0, 0},
        PoolCase{"ZeroThreads", 0, 64, 16 * kGiB, 0, true, 0, 0, 0},
        PoolCase{"NegativeThreads", -2, 64, 16 * kGiB, 0, true, 0, 0, 0},
        PoolCase{"NegativeMemory", 2, -64, 16 * kGiB, 0, true, 0, 0, 0},
        PoolCase{"ProductOverflows", 65536, 65536, 16 * kGiB, 0, true, 0, 0, 0},
        PoolCase{"ProductOverflowsToPositive", 3, INT32_MAX, 16 * kGiB, 0, true, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Pool, RefusedSettingsAllocateNothing) {
    int calls = 0;
    vrax::PoolServices services{[] { return std::optional<uint64_t>(64 * kGiB); },
                                [&](uint64_t) -> void* { ++calls; return nullptr; }};
    for (auto [threads, mb] : {std::pair{0, 64}, {-1, 64}, {4, -1}, {-4, -4}}) {
        MemoryPool pool;
        EXPECT_THROW(SetupMemoryPool(pool, threads, mb, services), std::exception);
    }
    EXPECT_EQ(calls, 0);
}

TEST(Pool, RealChunksAreDistinctAndUntouched) {
    MemoryPool pool;
    SetupMemoryPool(pool, 3, 8);  // 6 chunks, 2 each
    ASSERT_EQ(pool.chunkCount, 6u);
    for (size_t i = 0; i < pool.chunks.size(); ++i) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(pool.chunks[i]) % 4096, 0u);
        for (size_t j = 0; j < i; ++j) {
            const auto a = reinterpret_cast<uintptr_t>(pool.chunks[i]), b = reinterpret_cast<uintptr_t>(pool.chunks[j]);
            EXPECT_TRUE(a + (4u << 20) <= b || b + (4u << 20) <= a);
        }
        EXPECT_EQ(static_cast<unsigned char*>(pool.chunks[i])[12345], 0);
    }
}

}  // namespace
