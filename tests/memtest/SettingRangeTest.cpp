// Every controller-written setting of the memory engine at the values a
// careless or hostile controller might leave in its slot: each gives the
// outcome the README names, quickly, with nothing undefined on the way.
#include <gtest/gtest.h>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <thread>

#include "Bandwidth.h"
#include "Benchmark.h"
#include "ControllerBlock.h"
#include "Latency.h"
#include "MemEngine.h"
#include "MemEntry.h"
#include "MemTestContext.h"
#include "MemTestPlatform.h"
#include "MemTestUtil.h"
#include "MemoryPool.h"
#include "StressTest.h"
#include "Suite.h"
#include "vrax/platform/Affinity.h"
#include "vrax/platform/Clock.h"
#include "vrax/platform/ProcessQuery.h"
#include "vrax/platform/Text.h"

namespace {

using namespace vrax;

struct Edge {
    const char* name;
    uint64_t value;
};
constexpr Edge kEdges[] = {
    {"0", 0},
    {"-1 in the low half", 0xFFFFFFFFull},
    {"2^31-1", 0x7FFFFFFFull},
    {"2^32", uint64_t{1} << 32},
    {"2^63", uint64_t{1} << 63},
    {"2^64-1", ~uint64_t{0}},
};

// Seconds since `t0`, for the bound on refusals that must come at once.
double Since(int64_t t0) { return (platform::MonotonicNs() - t0) / 1e9; }

TEST(SettingRange, LowHalfReadings) {
    const int32_t expected[] = {0, -1, INT32_MAX, 0, 0, -1};
    for (size_t i = 0; i < std::size(kEdges); ++i) EXPECT_EQ(LowSigned32(kEdges[i].value), expected[i]) << kEdges[i].name;
}

// runKind and benchmarkType are compared as whole slots: only runKind 1
// measures, and only benchmarkType 3 with it runs the suite.
TEST(SettingRange, RoadChoice) {
    MemTestContext& ctx = GetMemTestContext();
    for (const Edge& e : kEdges) {
        SCOPED_TRACE(e.name);
        ctx.Set(SharedBlockHeader::kRunKind, e.value);
        ctx.Set(MemSharedBlock::kBenchmarkType, 3);
        EXPECT_EQ(ChooseMemRoad(ctx), MemRoad::Stress);
        ctx.Set(SharedBlockHeader::kRunKind, 1);
        ctx.Set(MemSharedBlock::kBenchmarkType, e.value);
        EXPECT_EQ(ChooseMemRoad(ctx), MemRoad::Benchmark);
    }
    ctx.Set(MemSharedBlock::kBenchmarkType, (uint64_t{1} << 32) + 3);
    EXPECT_EQ(ChooseMemRoad(ctx), MemRoad::Benchmark);  // the high half counts here
    ctx.Set(MemSharedBlock::kBenchmarkType, 3);
    EXPECT_EQ(ChooseMemRoad(ctx), MemRoad::Suite);
    std::memset(ctx.mirror, 0, sizeof ctx.mirror);
}

// The benchmark type is the low half: 0 (so 2^32 and 2^63) reads, every
// other value of the table starts no thread and scores 0.
TEST(SettingRange, BenchmarkType) {
    memtest::Pages chunk(kChunkBytes);
    memtest::Pages scratch(kBenchmarkScratchBytes);
    std::vector<void*> list{chunk.data()};
    WritePagePatternSse(0, chunk.data(), scratch.data());
    const uint64_t expectedTypeZero[] = {1, 0, 0, 1, 1, 0};
    for (size_t i = 0; i < std::size(kEdges); ++i) {
        SCOPED_TRACE(kEdges[i].name);
        BenchmarkWorker w;
        w.chunkList = &list;
        w.chunkCount = 1;
        w.scratch = scratch.data();
        std::vector<BenchmarkWorker*> workers{&w};
        const uint64_t score = RunBenchmarkThreads(workers, LowSigned32(kEdges[i].value), 1'000'000);
        EXPECT_EQ(w.workerThread.Started(), expectedTypeZero[i] == 1);
        EXPECT_EQ(score != 0, expectedTypeZero[i] == 1);
    }
}

// threadCount and mbPerThread as the pool reads them: every edge value is
// refused before a chunk or a per-thread list is allocated (2^31-1 lists
// would be 48 GiB), and quickly.
TEST(SettingRange, PoolRefusesEveryEdgeBeforeTakingMemory) {
    int allocations = 0;
    uintptr_t next = 0x100000000;
    PoolServices services{[] { return std::optional<uint64_t>(uint64_t{64} << 30); },
                          [&](uint64_t bytes) -> void* {
                              ++allocations;
                              next += bytes;
                              return reinterpret_cast<void*>(next);
                          }};
    struct Case {
        uint64_t threads, mb;
    };
    std::vector<Case> cases;
    for (const Edge& e : kEdges) {
        cases.push_back({e.value, 64});
        cases.push_back({2, e.value});
    }
    // A huge thread count with little or no memory each: the product stays
    // in range, the chunks cannot cover the threads.
    cases.push_back({0x7FFFFFFF, 0});
    cases.push_back({0x7FFFFFFF, 1});
    cases.push_back({0x1FFFFFFF, 4});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "threads " << c.threads << ", MiB " << c.mb);
        MemoryPool pool;
        const int64_t t0 = platform::MonotonicNs();
        EXPECT_THROW(SetupMemoryPool(pool, LowSigned32(c.threads), LowSigned32(c.mb), services), std::exception);
        EXPECT_LT(Since(t0), 1.0);
        EXPECT_EQ(allocations, 0);
        EXPECT_TRUE(pool.threadChunks.empty());
    }
    // The same services do give a pool for sound settings.
    MemoryPool pool;
    SetupMemoryPool(pool, 2, 8, services);
    EXPECT_EQ(pool.chunkCount, 4u);
    EXPECT_EQ(allocations, 4);
}

// cpuCount's low half: at or below 0 the machine's own count stands in, so
// worker 1 lands on processor 1 for every edge value.
TEST(SettingRange, CpuCountPlacesEveryWorker) {
    const std::vector<int> allowed = memtest::AllowedCpus();
    if (allowed.size() < 2 || allowed[0] != 0 || allowed[1] != 1 ||
        static_cast<int>(allowed.size()) != platform::ActiveProcessorTotal())
        GTEST_SKIP() << "processors 0 and 1 are not both ours";
    for (const Edge& e : kEdges) {
        SCOPED_TRACE(e.name);
        StressWorker w;
        w.cpuCount = LowSigned32(e.value);
        w.processorGroupCount = 1;
        std::vector<int> after;
        std::thread([&] {
            BindToProcessor(w, 1);
            after = memtest::ThreadCpus();
        }).join();
        EXPECT_EQ(after, std::vector<int>{1});
    }
}

TEST(SettingRange, OnlyUseAvxOneAsksForTheWideKernels) {
    for (const Edge& e : kEdges) EXPECT_FALSE(UseAvxFamily(e.value)) << e.name;
    EXPECT_EQ(UseAvxFamily(1), CpuHasAvx2());
}

// The controller's pid is its low half; none of these names a live process.
TEST(SettingRange, ControllerPidOfNoProcess) {
    for (const Edge& e : kEdges) EXPECT_FALSE(platform::IsProcessRunning(static_cast<uint32_t>(e.value))) << e.name;
}

// A block for the suite runner, named for this test and removed after it.
class SuiteBlock : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string id = vraxctl::NewRunId("range");
        ASSERT_TRUE(block.Create(vraxctl::kMemEngine.namePattern, id, MemSharedBlock::kBytes));
        ASSERT_TRUE(FormatBlockName(ctx, platform::Utf8ToUtf16(id)));
        std::memset(ctx.mirror, 0, sizeof ctx.mirror);
    }
    void TearDown() override {
        FormatBlockName(ctx, u"absent-block");
        std::memset(ctx.mirror, 0, sizeof ctx.mirror);
    }
    MemTestContext& ctx = GetMemTestContext();
    vraxctl::ControllerBlock block;
};

// The real measurements on every edge of size and thread count: each entry
// refused (-100) at once, nothing printed, the suite going on to the end.
TEST_F(SuiteBlock, RealMeasurementsRefuseEveryEdge) {
    for (const Edge& threads : kEdges) {
        SCOPED_TRACE(testing::Message() << "threadCount " << threads.name);
        std::vector<vraxctl::MemSuiteEntry> entries;
        for (const Edge& size : kEdges) {
            entries.push_back({0, size.value, 1, 0, 0});  // latency per line
            entries.push_back({0, size.value, 0, 0, 0});  // latency per word
        }
        // Sound sizes: only the thread count is wrong.
        for (uint64_t shared : {0, 1}) {
            entries.push_back({1, 64, 0, 0, shared});
            entries.push_back({2, 1024, 0, 1, shared});
        }
        block.Set(MemSharedBlock::kThreadCount, threads.value);
        vraxctl::WriteMemSuite(block, entries);
        ASSERT_TRUE(SyncSharedBlock(ctx));
        testing::internal::CaptureStdout();
        const int64_t t0 = platform::MonotonicNs();
        RunSuiteEntries(ctx, PageOptions{}, PlatformSuiteMeasurements());
        EXPECT_LT(Since(t0), 2.0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(block.Get(MemSharedBlock::kSuiteEntriesDone), entries.size());
        for (size_t i = 0; i < entries.size(); ++i)
            EXPECT_EQ(block.GetSigned(MemSharedBlock::SuiteResult(i)), kSuiteRefusedSlot) << "entry " << i;
    }
    // Bandwidth sizes at the edges, with a sound thread count.
    block.Set(MemSharedBlock::kThreadCount, 2);
    std::vector<vraxctl::MemSuiteEntry> entries;
    for (const Edge& size : kEdges) {
        entries.push_back({1, size.value, 0, 0, 1});
        entries.push_back({2, size.value, 0, 1, 0});
    }
    vraxctl::WriteMemSuite(block, entries);
    ASSERT_TRUE(SyncSharedBlock(ctx));
    testing::internal::CaptureStdout();
    RunSuiteEntries(ctx, PageOptions{}, PlatformSuiteMeasurements());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    for (size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(block.GetSigned(MemSharedBlock::SuiteResult(i)), kSuiteRefusedSlot) << "entry " << i;
}

// A shared buffer read by 2^31-1 threads: refused before a list of that
// many thread objects is sized, as are counts just above the bound.
TEST(SettingRange, HugeSharedThreadCountIsRefusedAtOnce) {
    testing::internal::CaptureStdout();
    const int64_t t0 = platform::MonotonicNs();
    EXPECT_EQ(MeasureBandwidth(false, kBandwidthRead, 64, INT32_MAX, false, true), kBandwidthRefused);
    EXPECT_EQ(MeasureBandwidth(false, kBandwidthWrite, 1048576, kBandwidthMaxThreads + 1, true, true),
              kBandwidthRefused);
    EXPECT_LT(Since(t0), 1.0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(PlanBandwidth(64, kBandwidthMaxThreads, true).refused == false);
    EXPECT_TRUE(PlanBandwidth(64, kBandwidthMaxThreads + 1, true).refused);
    EXPECT_TRUE(PlanBandwidth(1048576, kBandwidthMaxThreads + 1, false).refused);
}

// The flags and the count over replaced measurements: what each edge value
// asks for.
TEST_F(SuiteBlock, EntryFlagsAndCountAtEveryEdge) {
    for (const Edge& e : kEdges) {
        SCOPED_TRACE(e.name);
        std::vector<std::string> calls;
        SuiteMeasurements fake;
        fake.latency = [&](uint64_t kib, bool perLine) {
            calls.push_back("lat " + std::to_string(kib) + (perLine ? " line" : " word"));
            return 2.0f;
        };
        fake.bandwidth = [&](bool, int32_t dir, uint64_t kib, int32_t t, bool nt, bool shared) {
            calls.push_back("bw " + std::to_string(dir) + " " + std::to_string(kib) + " t" + std::to_string(t) +
                            (nt ? " nt" : "") + (shared ? " shared" : ""));
            return 3.0f;
        };
        block.Set(MemSharedBlock::kThreadCount, 4);
        vraxctl::WriteMemSuite(block,
                               {
                                   {e.value, 64, 0, 0, 0},  // kind: none of these is a known kind
                                   {0, 64, e.value, 0, 0},  // perLine: any non-zero value
                                   {2, 64, 0, e.value, 0},  // nonTemporal: exactly 1 only
                                   {1, 64, 0, 0, e.value},  // sharedBuffer: exactly 1 only
                               });
        ASSERT_TRUE(SyncSharedBlock(ctx));
        RunSuiteEntries(ctx, PageOptions{}, fake);
        const std::vector<std::string> expected = {e.value != 0 ? "lat 64 line" : "lat 64 word", "bw 2 64 t4",
                                                   "bw 1 64 t4"};
        // Kind 0 is the latency entry: the first entry measures when e is 0.
        std::vector<std::string> want = expected;
        if (e.value == 0) want.insert(want.begin(), "lat 64 word");
        EXPECT_EQ(calls, want);
        EXPECT_EQ(block.GetSigned(MemSharedBlock::SuiteResult(0)), e.value == 0 ? 200 : kSuiteRefusedSlot);
        EXPECT_EQ(block.Get(MemSharedBlock::kSuiteEntriesDone), 4u);

        // suiteEntryCount: 0 runs nothing, every larger edge stops at 32.
        std::memset(ctx.mirror, 0, sizeof ctx.mirror);
        block.Set(MemSharedBlock::kSuiteEntriesDone, 0);
        std::vector<vraxctl::MemSuiteEntry> many(32, {1, 64, 0, 0, 0});
        vraxctl::WriteMemSuite(block, many, 0);
        block.Set(MemSharedBlock::kSuiteEntryCount, e.value);
        ASSERT_TRUE(SyncSharedBlock(ctx));
        calls.clear();
        RunSuiteEntries(ctx, PageOptions{}, fake);
        EXPECT_EQ(calls.size(), e.value == 0 ? 0u : 32u);
        EXPECT_EQ(block.Get(MemSharedBlock::kSuiteEntriesDone), e.value == 0 ? 0u : 32u);
    }
}

// Results no measurement gives still convert without undefined behaviour.
TEST(SettingRange, SlotValuesBeyondTheSlot) {
    const std::pair<float, int64_t> cases[] = {
        {std::numeric_limits<float>::quiet_NaN(), kSuiteRefusedSlot},
        {std::numeric_limits<float>::infinity(), kSuiteRefusedSlot},
        {-std::numeric_limits<float>::infinity(), kSuiteRefusedSlot},
        {1e17f, kSuiteRefusedSlot},  // x100 is beyond 2^63
        {-1e17f, kSuiteRefusedSlot},
        {9.0e16f, static_cast<int64_t>(9.0e16f * 100.0f)},
        {-1.0f, -100},
    };
    for (auto [v, slot] : cases) EXPECT_EQ(SuiteSlotValue(v), slot) << v;
    // A rate from a pass count that does not fit 32 bits stays finite.
    EXPECT_GT(BandwidthRate(-1, 1048576, 4194304, 1), 0.0f);
    EXPECT_NE(SuiteSlotValue(BandwidthRate(INT32_MAX, 1048576, 4194304, 1)), INT64_MIN);
}

}  // namespace
