// The stress workers' passes with injected faults, the cycle and error
// figures, and the placement of workers on processors.
#include "StressTest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>

#include "MemTestContext.h"
#include "MemTestUtil.h"
#include "vrax/platform/Affinity.h"
#include "vrax/platform/Clock.h"

namespace {

using memtest::Pages;
using namespace vrax;

// A worker over `chunks` real chunks, filled as the initial fill does.
template <class Family>
struct TestWorker : memtest::ChunkWorker<StressWorker> {
    explicit TestWorker(size_t chunks)
        : memtest::ChunkWorker<StressWorker>(chunks, kStressScratchBytes,
                                             [](void* chunk, void* scratch) { Family::Write(0, chunk, scratch); }) {
        w.accumulator = acc.data();
    }
    // Every page holds the written layout of its own address.
    bool Clean(size_t chunk) const {
        const auto layout = Family::kLanes == 4 ? memtest::Layout::WrittenAvx : memtest::Layout::WrittenSse;
        for (size_t page = 0; page < kPagesPerChunk; ++page) {
            const auto* p = static_cast<const unsigned char*>(list[chunk]) + page * kPageBytes;
            const auto own = memtest::ExpectedPage(reinterpret_cast<uintptr_t>(p), 0, layout);
            if (std::memcmp(p, own.data(), kPageBytes) != 0) return false;
        }
        return true;
    }
    bool Clean() const {
        for (size_t i = 0; i < list.size(); ++i)
            if (!Clean(i)) return false;
        return true;
    }
    Pages acc{4096};
};

template <class Family>
bool Supported() {
    return Family::kLanes == 2 || CpuHasAvx2();
}

template <class Family>
class StressPasses : public ::testing::Test {
protected:
    void SetUp() override {
        if (!Supported<Family>()) GTEST_SKIP() << "processor without AVX2";
    }
};
using Families = ::testing::Types<AvxFamily, SseFamily>;
TYPED_TEST_SUITE(StressPasses, Families);

TYPED_TEST(StressPasses, HealthyMemoryCountsNothingAndCountsPasses) {
    TestWorker<TypeParam> t(2);
    for (int i = 0; i < 3; ++i) StressPass<TypeParam>(t.w);
    EXPECT_EQ(t.w.errors.load(), 0u);
    EXPECT_EQ(t.w.passes.load(), 3u);
    EXPECT_TRUE(t.Clean());
}

TYPED_TEST(StressPasses, DisturbUsesThePassNumberAsRotation) {
    TestWorker<TypeParam> t(1);
    std::vector<uint64_t> seen;
    auto capture = [&](void* chunk) {
        // After the disturb (the first store of each visit) the chunk holds
        // the complement-swapped pattern of rotation = passes.
        if (seen.size() % 2 == 0) seen.push_back(static_cast<uint64_t*>(chunk)[0]);
        else seen.push_back(0);
    };
    for (int i = 0; i < 3; ++i) StressPass<TypeParam>(t.w, capture);
    for (uint32_t pass = 0; pass < 3; ++pass)
        EXPECT_EQ(seen[2 * pass], ~PagePatternBase(reinterpret_cast<uintptr_t>(t.list[0]), pass)) << pass;
}

// A worker on its own thread, pinned and at its priority, with two faults:
// a bit that every store of chunk 0 leaves wrong, and one flip in chunk 1
// while the worker is on chunk 0 in pass 3, between two visits of chunk 1.
// The worker parks itself after the disturb of chunk 0 in pass 6, so the
// counts are exact.
template <class Family>
struct FaultyRun {
    TestWorker<Family> t{2};
    uint64_t* stuck = nullptr;
    uint64_t good = 0;
    bool flipped = false;
    std::atomic<bool> parked{false};
    platform::Thread thread;

    void Start() {
        stuck = reinterpret_cast<uint64_t*>(static_cast<unsigned char*>(t.list[0]) + 5 * kPageBytes + 8);
        good = *stuck;
        *stuck ^= 0x80;
        ASSERT_TRUE(thread.Start([this] {
            RunStressWorker<Family>(t.w, [this](void* chunk) {
                if (chunk != t.list[0]) return;
                *stuck = (*stuck & ~uint64_t{0x80}) | (~good & 0x80);
                const uint64_t pass = t.w.passes.load();
                if (pass == 3 && !flipped) {
                    static_cast<unsigned char*>(t.list[1])[kChunkBytes / 2 + 3] ^= 0x01;
                    flipped = true;
                }
                if (pass == 6) {
                    parked = true;
                    for (;;) platform::SleepMs(1000);
                }
            });
        }));
    }
};

TYPED_TEST(StressPasses, RunningWorkerCountsStuckAndTransientFaults) {
    // Kept: the parked thread holds the worker until the process ends.
    auto* run = new FaultyRun<TypeParam>();
    run->Start();
    const int64_t deadline = platform::MonotonicNs() + 30'000'000'000;
    while (!run->parked && platform::MonotonicNs() < deadline) platform::SleepMs(5);
    ASSERT_TRUE(run->parked);
    const uint64_t perPass = TypeParam::kVerifyAfterRewrite ? 2 : 1;
    EXPECT_EQ(run->t.w.passes.load(), 6u);
    // Six passes of the stuck bit, the transient flip once, and the verify of
    // chunk 0 in pass 6 before the park.
    EXPECT_EQ(run->t.w.errors.load(), 6 * perPass + 1 + 1);
    // The flip was repaired by the disturb and rewrite that followed it.
    EXPECT_TRUE(run->t.Clean(1));
}

TEST(StressFigures, CyclesFollowTheSlowestWorker) {
    struct Case {
        std::vector<uint64_t> passes;
        uint64_t cycles;
    } cases[] = {{{0}, 0}, {{8}, 0}, {{9}, 1}, {{18}, 1}, {{19}, 2}, {{25, 30, 19}, 2}, {{25, 30, 18}, 1}};
    for (const auto& c : cases) {
        std::vector<std::unique_ptr<StressWorker>> owned;
        std::vector<StressWorker*> workers;
        for (uint64_t p : c.passes) {
            owned.push_back(std::make_unique<StressWorker>());
            owned.back()->passes = p;
            workers.push_back(owned.back().get());
        }
        MemTestContext& ctx = GetMemTestContext();
        ctx.Set(MemSharedBlock::kStressCycles, 0);
        ctx.highestCycles = 0;
        PublishStressFigures(ctx, workers);
        EXPECT_EQ(ctx.Get(MemSharedBlock::kStressCycles), c.cycles);
        EXPECT_EQ(ctx.highestCycles.load(), c.cycles);
    }
}

TEST(StressFigures, ErrorsAreTheSumAndHighestCyclesOnlyRises) {
    MemTestContext& ctx = GetMemTestContext();
    StressWorker a, b;
    std::vector<StressWorker*> workers{&a, &b};
    ctx.Set(MemSharedBlock::kStressCycles, 0);
    ctx.highestCycles = 0;
    a.passes = 29;
    b.passes = 40;
    a.errors = 3;
    b.errors = 4;
    PublishStressFigures(ctx, workers);
    EXPECT_EQ(ctx.Get(MemSharedBlock::kStressErrors), 7u);
    EXPECT_EQ(ctx.totalErrors.load(), 7u);
    EXPECT_EQ(ctx.Get(MemSharedBlock::kStressCycles), 3u);
    a.passes = 12;  // never happens in a run, but the figure must not drop the record's highest
    PublishStressFigures(ctx, workers);
    EXPECT_EQ(ctx.Get(MemSharedBlock::kStressCycles), 1u);
    EXPECT_EQ(ctx.highestCycles.load(), 3u);
}

TEST(Placement, GroupsAndBits) {
    struct Case {
        int32_t index, cpuCount;
        std::vector<int32_t> groups;
        bool moveGroup;
        int32_t group, bit;
    } cases[] = {
        {0, 4, {15}, false, 0, 0},      {3, 4, {15}, false, 0, 3},  {4, 4, {15}, false, 0, 0},
        {7, 4, {15}, false, 0, 3},      {70, 128, {64, 64}, true, 1, 6}, {63, 128, {64, 64}, true, 0, 63},
        {64, 128, {64, 64}, true, 1, 0}, {10, 40, {20, 20}, true, 0, 10}, {25, 40, {20, 20}, true, 1, 5},
        // Past every group: the last group, base the total of all.
        {130, 200, {64, 64}, true, 1, 2},
    };
    for (const auto& c : cases) {
        const auto p = PlaceOnProcessor(c.index, c.cpuCount, c.groups);
        EXPECT_EQ(p.moveGroup, c.moveGroup) << c.index;
        if (c.moveGroup) {
            EXPECT_EQ(p.group, c.group) << c.index;
        }
        EXPECT_EQ(p.bit, c.bit) << c.index;
    }
}

TEST(Placement, BoundWorkerRunsOnItsProcessor) {
    const int32_t cpus = platform::ActiveProcessorTotal();
    if (cpus < 2) GTEST_SKIP() << "one processor";
    for (int32_t index : {1, cpus - 1, cpus + 1}) {
        StressWorker w;
        w.processorGroupCount = platform::ActiveProcessorGroupCount();
        w.cpuCount = cpus;
        platform::Thread th;
        platform::GroupAffinity seen;
        bool ok = false;
        ASSERT_TRUE(th.Start([&] {
            BindToProcessor(w, index);
            ok = platform::GetThreadGroupAffinity(seen);
        }));
        th.Join();
        ASSERT_TRUE(ok);
        const int32_t logical = index % cpus;
        EXPECT_EQ(seen.group, logical / 64);
        EXPECT_EQ(seen.mask, uint64_t{1} << (logical % 64)) << index;
    }
}

TEST(StressFamily, AvxOnlyWhereAskedAndAvailable) {
    EXPECT_FALSE(UseAvxFamily(0));
    EXPECT_FALSE(UseAvxFamily(2));
    EXPECT_FALSE(UseAvxFamily(0x100000001));
    EXPECT_EQ(UseAvxFamily(1), CpuHasAvx2());
}

}  // namespace
