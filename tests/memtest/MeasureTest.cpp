// The suite's measurements: bandwidth arithmetic and real runs, latency
// chains and hop counts, and the suite runner over replaced measurements.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <set>
#include <string>

#include "Bandwidth.h"
#include "ControllerBlock.h"
#include "Latency.h"
#include "MemEngine.h"
#include "MemTestContext.h"
#include "MemTestPlatform.h"
#include "MemTestUtil.h"
#include "Suite.h"
#include "vrax/platform/Clock.h"
#include "vrax/platform/LargePages.h"
#include "vrax/platform/Text.h"

namespace {

using namespace vrax;

TEST(BandwidthPlan, BlocksRepetitionsAndRefusals) {
    struct Case {
        uint64_t kib;
        int32_t threads;
        bool shared;
        bool refused;
        uint64_t blocks, reps, passBytes;
    } cases[] = {
        {1024, 4, true, false, 4096, 1024, 1ull << 30},
        {1024, 4, false, false, 1024, 1024, 256ull << 20},
        {3, 1, true, false, 12, 349525, 1073740800},
        {3, 7, false, false, 1, 349525, 89478400},
        {1, 5, false, true, 0, 0, 0},
        {1, 4, false, false, 1, 1048576, 1ull << 28},
        {1, 64, true, false, 4, 1048576, 1ull << 30},
        {1048576, 1, true, false, 4194304, 1, 1ull << 30},
        // Outside 1 KiB .. 1 GiB, and no threads: refused.
        {0, 1, true, true, 0, 0, 0},
        {1048577, 1, true, true, 0, 0, 0},
        {64, 0, true, true, 0, 0, 0},
        {64, -3, false, true, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kib << " KiB, " << c.threads << " threads, shared " << c.shared);
        const BandwidthPlan p = PlanBandwidth(c.kib, c.threads, c.shared);
        EXPECT_EQ(p.refused, c.refused);
        if (c.refused) continue;
        EXPECT_EQ(p.blocks, c.blocks);
        EXPECT_EQ(p.reps, c.reps);
        EXPECT_EQ(p.passBytes, c.passBytes);
        EXPECT_EQ(p.bufferBytes, c.blocks * 256);
    }
}

TEST(BandwidthPlan, TargetPasses) {
    const std::pair<uint64_t, uint64_t> cases[] = {{0, 3}, {29, 32}, {30, 33}, {100, 110}, {109, 119}};
    for (auto [m, target] : cases) EXPECT_EQ(BandwidthTarget(m), target) << m;
}

TEST(BandwidthPlan, RateAndLine) {
    // Ten passes of 1 GiB in one second.
    EXPECT_FLOAT_EQ(BandwidthRate(10, 1024, 4096, 1'000'000), 10.737418f);
    EXPECT_FLOAT_EQ(BandwidthRate(3, 349525, 12, 250'000), 3 * 1073740800.0 / 1e9 * 4);
    EXPECT_EQ(BandwidthRate(5, 1, 1, 0), 0.0f);
    EXPECT_EQ(BandwidthLine(1024, kBandwidthRead, 45.12345f), "bandwidth (1024kB Read) :  45.1235GB / s");
    EXPECT_EQ(BandwidthLine(8, kBandwidthWrite, 120.0f), "bandwidth (8kB Write) :  120GB / s");
    EXPECT_EQ(BandwidthLine(1048576, kBandwidthRead, 0.0001234567f), "bandwidth (1048576kB Read) :  0.000123457GB / s");
}

TEST(BandwidthRun, RefusalPrintsNothingAndReturnsAtOnce) {
    testing::internal::CaptureStdout();
    const int64_t t0 = platform::MonotonicNs();
    EXPECT_EQ(MeasureBandwidth(false, kBandwidthRead, 1, 5, false, false), -1.0f);
    EXPECT_EQ(MeasureBandwidth(false, kBandwidthWrite, 0, 1, false, true), -1.0f);
    EXPECT_EQ(MeasureBandwidth(false, kBandwidthWrite, 64, 0, false, true), -1.0f);
    EXPECT_EQ(MeasureBandwidth(false, 3, 64, 1, false, true), -1.0f);
    EXPECT_LT(platform::MonotonicNs() - t0, 100'000'000);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Readers all stop at the target, from the three seconds' calibration; with
// large pages asked for and none to be had, normal pages carry the run.
TEST(BandwidthRun, ReadersMakeExactlyTheTargetPasses) {
    const int64_t t0 = platform::MonotonicNs();
    const BandwidthRun run = RunBandwidth(true, kBandwidthRead, 64, 2, false, false);
    const double seconds = (platform::MonotonicNs() - t0) / 1e9;
    EXPECT_GT(run.rate, 0.0f);
    ASSERT_EQ(run.passes.size(), 2u);
    EXPECT_GE(run.target, 3u);
    for (uint64_t p : run.passes) EXPECT_EQ(p, run.target);
    if (memtest::NoFreeLargePages()) {
        EXPECT_FALSE(run.largePages);
    }
    EXPECT_GE(seconds, 3.0);
    EXPECT_LT(seconds, 20.0);
}

// Writers stop at the first pass end after the stop flag, not at the target.
TEST(BandwidthRun, WritersStopAtTheFlagAndTheLineIsPrinted) {
    testing::internal::CaptureStdout();
    const BandwidthRun run = RunBandwidth(false, kBandwidthWrite, 32, 2, true, false);
    const float rate = MeasureBandwidth(false, kBandwidthWrite, 32, 1, false, true);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(run.passes.size(), 2u);
    // On a loaded machine calibration finds fewer passes; any target above
    // the first pass still tells a stop at the flag from one at the target.
    ASSERT_GE(run.target, 3u) << "too few passes in 3 s for 32 KiB";
    for (uint64_t p : run.passes) {
        EXPECT_GE(p, 1u);
        EXPECT_LT(p, run.target);
    }
    EXPECT_GT(rate, 0.0f);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(out, m, std::regex("bandwidth \\(32kB Write\\) :  ([0-9.e+]+)GB / s\n"))) << out;
    EXPECT_NEAR(std::stof(m[1].str()), rate, rate * 1e-5);
}

// Follows a chain from element 0 over n elements `stride` words apart: true
// when every element is visited once and the walk returns after n hops.
bool OneCycle(const uint64_t* base, uint64_t n, uint64_t stride) {
    std::set<uintptr_t> seen;
    auto p = reinterpret_cast<uintptr_t>(base);
    for (uint64_t hop = 0; hop < n; ++hop) {
        const auto offset = static_cast<uint64_t>(p - reinterpret_cast<uintptr_t>(base));
        if (p < reinterpret_cast<uintptr_t>(base) || offset % (8 * stride) != 0 || offset / (8 * stride) >= n) return false;
        if (!seen.insert(p).second) return false;
        p = *reinterpret_cast<const uintptr_t*>(p);
    }
    return p == reinterpret_cast<uintptr_t>(base) && seen.size() == n;
}

struct MaxGenerator {
    uint32_t operator()() { return 0xFFFFFFFFu; }
};

TEST(LatencyChain, SmallChainsAreFixed) {
    for (uint32_t seed : {1u, 7u, 12345u}) {
        std::vector<uint64_t> w(3);
        std::mt19937 g(seed);
        LinkChain(w.data(), 2, 1, g);
        EXPECT_EQ(w[0], reinterpret_cast<uintptr_t>(&w[1]));
        EXPECT_EQ(w[1], reinterpret_cast<uintptr_t>(&w[0]));
        LinkChain(w.data(), 3, 1, g);
        EXPECT_EQ(w[0], reinterpret_cast<uintptr_t>(&w[1]));
        EXPECT_EQ(w[1], reinterpret_cast<uintptr_t>(&w[2]));
        EXPECT_EQ(w[2], reinterpret_cast<uintptr_t>(&w[0]));
    }
}

TEST(LatencyChain, EveryChainIsOneCycle) {
    for (uint64_t n : {4u, 5u, 17u, 1000u, 4096u, 65537u}) {
        std::vector<uint64_t> w(n);
        std::mt19937 g(static_cast<uint32_t>(n));
        LinkChain(w.data(), n, 1, g);
        EXPECT_TRUE(OneCycle(w.data(), n, 1)) << n;
        MaxGenerator worst;
        LinkChain(w.data(), n, 1, worst);
        EXPECT_TRUE(OneCycle(w.data(), n, 1)) << n << " with the largest draws";
    }
    // The clock-seeded builders, per word and per line.
    memtest::Pages buf(64 * 1024);
    BuildPointerChain(buf.words(), 8192);
    EXPECT_TRUE(OneCycle(buf.words(), 8192, 1));
    std::memset(buf.data(), 0, buf.size());
    BuildLineChain(buf.words(), 1024);
    EXPECT_TRUE(OneCycle(buf.words(), 1024, 8));
    for (size_t i = 0; i < 8192; ++i)
        if (i % 8 != 0) {
            ASSERT_EQ(buf.words()[i], 0u) << i;
        }
    // Not the identity walk 0, 1, 2, ...
    EXPECT_NE(buf.words()[0], reinterpret_cast<uintptr_t>(buf.words() + 8));
}

TEST(LatencyPlan, HopCounts) {
    struct Case {
        uint64_t kib;
        bool perLine;
        uint64_t elements, warmup, perCall;
    } cases[] = {
        {1, true, 16, 384, 128},
        {1, false, 128, 384, 128},
        {131072, false, 16777216, 33554432, 16777216},
        {131072, true, 2097152, 33554432, 16777216},
        {16, false, 2048, 6144, 2048},
    };
    for (const Case& c : cases) {
        const LatencyPlan p = PlanLatency(c.kib, c.perLine);
        EXPECT_EQ(p.elements, c.elements) << c.kib;
        EXPECT_EQ(p.warmupHops, c.warmup) << c.kib;
        EXPECT_EQ(p.hopsPerCall, c.perCall) << c.kib;
    }
    EXPECT_EQ(LatencyResult(3'000'000'000, 100'000'000), 30.0f);
    EXPECT_EQ(SuiteSlotValue(LatencyResult(3'000'000'000, 100'000'000)), 3000);
}

TEST(LatencyRun, TimerAndMeasurement) {
    std::atomic<bool> stop{false};
    const int64_t t0 = platform::MonotonicNs();
    LatencyTimerThread(stop, 50);
    EXPECT_TRUE(stop.load());
    EXPECT_GE(platform::MonotonicNs() - t0, 50'000'000);
    EXPECT_EQ(MeasureLatency(0, false), -1.0f);
    EXPECT_EQ(MeasureLatency(uint64_t{1} << 50, true), -1.0f);  // more than any machine here has
    const int64_t t1 = platform::MonotonicNs();
    const float ns = MeasureLatency(16, true);
    EXPECT_GE(platform::MonotonicNs() - t1, 3'000'000'000);
    EXPECT_GT(ns, 0.05f);
    EXPECT_LT(ns, 100.0f);  // 16 KiB sits in the first-level cache
}

TEST(Suite, SlotValuesAreTruncatedHundredths) {
    const std::pair<float, int64_t> cases[] = {{12.5f, 1250}, {23.456789f, 2345}, {-1.0f, -100},
                                               {30.0f, 3000}, {-0.999f, -99},     {0.0f, 0}};
    for (auto [v, slot] : cases) EXPECT_EQ(SuiteSlotValue(v), slot) << v;
    EXPECT_EQ(SuiteRecordText(321), "VRAXMem;321;321");
}

TEST(Suite, PrivilegeLeavesLatencyInNormalPages) {
    PageOptions o{true, true};
    EnableLockMemoryPrivilege(o);
    EXPECT_FALSE(o.latencyLargePages);
    EXPECT_EQ(o.bandwidthLargePages, platform::EnableLockMemoryRight());
    if (memtest::NoLargePagesConfigured()) {
        EXPECT_FALSE(o.bandwidthLargePages);
    }
}

TEST(Suite, EntriesRunInOrderWithTheirArgumentsAndPublishEachResult) {
    MemTestContext& ctx = GetMemTestContext();
    const std::string id = vraxctl::NewRunId("suite");
    vraxctl::ControllerBlock block;
    ASSERT_TRUE(block.Create(vraxctl::kMemEngine.namePattern, id, MemSharedBlock::kBytes));
    ASSERT_TRUE(FormatBlockName(ctx, platform::Utf8ToUtf16(id)));
    std::memset(ctx.mirror, 0, sizeof ctx.mirror);

    std::vector<vraxctl::MemSuiteEntry> entries = {
        {0, 16, 5, 1, 1},   // latency per line: ignores nt and shared
        {0, 32, 0, 0, 0},   // latency per word
        {1, 64, 1, 1, 1},   // read, shared: ignores perLine and nt
        {1, 64, 0, 0, 2},   // read, shared only when exactly 1
        {2, 128, 0, 1, 0},  // write, non-temporal
        {2, 128, 0, 2, 1},  // write, temporal (2 is not 1), shared
        {9, 4, 1, 1, 1},    // unknown kind: no measurement
    };
    // 34 entries asked for: the block has 32.
    while (entries.size() < 32) entries.push_back({1, 1, 0, 0, 0});
    block.Set(MemSharedBlock::kThreadCount, 0x100000003ull);  // low 32 bits: 3
    vraxctl::WriteMemSuite(block, entries, 34);
    ASSERT_TRUE(SyncSharedBlock(ctx));

    std::vector<std::string> calls;
    std::vector<uint64_t> doneSeen;
    int call = 0;
    SuiteMeasurements fake;
    fake.latency = [&](uint64_t kib, bool perLine) {
        doneSeen.push_back(block.Get(MemSharedBlock::kSuiteEntriesDone));
        calls.push_back("lat " + std::to_string(kib) + (perLine ? " line" : " word"));
        return 1.5f + static_cast<float>(call++);
    };
    fake.bandwidth = [&](bool large, int32_t dir, uint64_t kib, int32_t t, bool nt, bool shared) {
        doneSeen.push_back(block.Get(MemSharedBlock::kSuiteEntriesDone));
        calls.push_back("bw " + std::to_string(dir) + " " + std::to_string(kib) + " t" + std::to_string(t) +
                        (large ? " large" : "") + (nt ? " nt" : "") + (shared ? " shared" : ""));
        return 1.5f + static_cast<float>(call++);
    };
    RunSuiteEntries(ctx, PageOptions{false, true}, fake);

    ASSERT_EQ(calls.size(), 31u);
    const std::vector<std::string> first = {"lat 16 line",          "lat 32 word",          "bw 1 64 t3 large shared",
                                            "bw 1 64 t3 large",     "bw 2 128 t3 large nt", "bw 2 128 t3 large shared",
                                            "bw 1 1 t3 large"};
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 7), first);
    // Each measurement starts after the entry before it reached the block.
    for (size_t i = 0; i < doneSeen.size(); ++i) EXPECT_EQ(doneSeen[i], i < 6 ? i : i + 1) << i;
    EXPECT_EQ(block.Get(MemSharedBlock::kSuiteEntriesDone), 32u);
    int measured = 0;
    for (size_t i = 0; i < 32; ++i) {
        const int64_t want = i == 6 ? -100 : SuiteSlotValue(1.5f + static_cast<float>(measured++));
        EXPECT_EQ(block.GetSigned(MemSharedBlock::SuiteResult(i)), want) << i;
    }
    FormatBlockName(ctx, u"absent-block");
    std::memset(ctx.mirror, 0, sizeof ctx.mirror);
}

}  // namespace
