// A real self-test residue judged in the engine process: the torture test's
// first Lucas-Lehmer test runs to its end in memory (two or more numbers in
// turn) and its residue is compared with the table. Beside it the same run in
// an engine that wipes each test's result after the last squaring shows the
// comparison firing. Every row of the table takes minutes; the run starts at
// the slot of the cheapest length that goes through memory.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <utility>

#include "CpuDiscovery.h"
#include "CpuProcessSupport.h"
#include "LucasTest.h"
#include "SelfTestTable.h"
#include "TestSettings.h"
#include "Torture.h"
#include "gwnum.h"

namespace {

using namespace cpu_process_test;

constexpr uint64_t kDataSet = 2;  // the largest memory share per worker
constexpr uint64_t kInstructionSet = 2;

struct FirstTest {
    int32_t startSlot = -1;
    uint32_t fftLength = 0;
    uint32_t row = 0;
    uint64_t listLength = 0;
};

// What the engine's single worker will do, worked out with the engine's own
// rules on this machine: the slot whose length runs its first test in memory
// with at least two numbers, at the least cost.
FirstTest ChooseFirstTest() {
    vrax::LoadProcessTopology();
    vrax::GatherCpuInfo();
    const vrax::SettingsInputs in{kDataSet, kInstructionSet, 0, 0, 1};
    using namespace vrax::keys;
    const uint32_t weak = static_cast<uint32_t>(vrax::AnswerTestSetting(TortureWeak, 0, in));
    const uint32_t features = gwcpu().featureWord & ~weak;
    const uint32_t cache = vrax::CacheShare(vrax::GetCpuFacts(), 1);
    const uint32_t share = vrax::TortureMemoryShareMb(in, 1);
    const vrax::Schedule s =
        vrax::BuildSchedule(static_cast<uint32_t>(vrax::AnswerTestSetting(MinTortureFFT, 4, in)) * 1024,
                            static_cast<uint32_t>(vrax::AnswerTestSetting(MaxTortureFFT, 4096, in)) * 1024, features,
                            cache);
    FirstTest best;
    double bestCost = 0;
    int32_t bestEntry = -1;
    for (size_t e = 0; e < s.lengths.size(); ++e) {
        const uint32_t h = s.lengths[e];
        if (h <= cache) continue;  // fits the cache: in place
        const uint32_t row = vrax::FindSelfTestRow(0, gwfft_max_exponent(features, h), h, -1);
        if (row == vrax::kSelfTestRows) continue;
        vrax::LucasTestState st;
        vrax::InitKitHandle(st.handle);
        st.handle.cpuFlags &= ~weak;
        if (vrax::SetupLucasTest(vrax::SelfTestTable[row].exponent, h, st) != 0) continue;
        const uint64_t list = vrax::NumberListLength(share, gwmemory_used(&st.handle), gwnum_size(&st.handle),
                                                     vrax::SelfTestTable[row].iterations);
        gwfree(&st.handle, st.s);
        gwdone(&st.handle);
        const double cost = double(vrax::SelfTestTable[row].iterations) * h;
        if (list >= 2 && (bestEntry < 0 || cost < bestCost)) {
            bestEntry = static_cast<int32_t>(e);
            bestCost = cost;
            best = FirstTest{-1, h, row, list};
        }
    }
    if (bestEntry < 0) return best;
    vrax::SlotPicker picker(static_cast<int32_t>(s.lengths.size()), s.largeCount);
    for (int32_t slot = 0; slot < 1000; ++slot)
        if (picker.Next() == bestEntry) {
            best.startSlot = slot;
            break;
        }
    return best;
}

uint64_t Errors(EngineRun& r) {
    uint64_t n = 0;
    for (size_t c = 0; c < CpuSharedBlock::kCpuErrorCountEntries; ++c) n += r.block.Get(CpuSharedBlock::CpuErrorCount(c));
    return n;
}

bool Prepare(EngineRun& r, const FirstTest& first) {
    if (!r.block.Create(kCpuEngine.namePattern, r.runId, kCpuEngine.blockBytes)) return false;
    r.block.Set(CpuSharedBlock::kThreadCount, 1);
    r.block.Set(CpuSharedBlock::kDataSet, kDataSet);
    r.block.Set(CpuSharedBlock::kInstructionSet, kInstructionSet);
    r.block.Set(CpuSharedBlock::kAffinityMode, 1);  // the two engines go where the system puts them
    r.block.Set(CpuSharedBlock::kStartSlot, static_cast<uint64_t>(first.startSlot));
    return true;
}

TEST(CpuResidueProcess, TheFirstTestsResidueIsJudgedAndAWipedOneCounts) {
    const FirstTest first = ChooseFirstTest();
    if (first.startSlot < 0) GTEST_SKIP() << "no length of this machine's schedule runs in memory";
    const vrax::SelfTestRow& row = vrax::SelfTestTable[first.row];
    ASSERT_TRUE(vrax::SelfTestRowConfirmed[first.row]);
    ASSERT_GE(first.listLength, 2u);
    std::printf("slot %d: FFT length %u, row %u (exponent %u, %u squarings), %llu numbers\n", first.startSlot,
                first.fftLength, first.row, row.exponent, row.iterations, (unsigned long long)first.listLength);

    EngineRun clean, wiped;
    ASSERT_TRUE(Prepare(clean, first));
    ASSERT_TRUE(Prepare(wiped, first));
    ASSERT_TRUE(clean.Start());
    ASSERT_TRUE(wiped.Start(vraxctl::OwnProcessId(), CPUVRAX_ZEROED_RESIDUE_PATH));
    ASSERT_TRUE(clean.WaitPublished());
    ASSERT_TRUE(wiped.WaitPublished());

    // A squaring beyond the first test's count belongs to the second test,
    // which starts only after the first one's residue was compared.
    // The error counts are taken at the first sight of that, half a second
    // into the second test at most, whose own residue lies minutes away.
    const int64_t t0 = vrax::platform::MonotonicNs();
    std::optional<uint64_t> cleanErrors, wipedErrors;
    while ((!cleanErrors || !wipedErrors) && vrax::platform::MonotonicNs() - t0 < int64_t{1200} * 1000000000) {
        for (auto [r, errors] : {std::pair{&clean, &cleanErrors}, {&wiped, &wipedErrors}}) {
            ASSERT_TRUE(r->engine.Running());
            // One block pass carries the count and, copied after it, the errors.
            if (!*errors && r->block.Get(CpuSharedBlock::kTotalIterations) > row.iterations) *errors = Errors(*r);
        }
        vrax::platform::SleepMs(500);
    }
    ASSERT_TRUE(cleanErrors && wipedErrors) << "the first tests did not end within 20 minutes";
    std::printf("first tests done after %.0f s\n", (vrax::platform::MonotonicNs() - t0) / 1e9);
    EXPECT_EQ(*cleanErrors, 0u) << "the real residue did not match the table";
    EXPECT_EQ(*wipedErrors, 1u) << "the wiped residue was not counted exactly once";
    EXPECT_GE(clean.block.Get(CpuSharedBlock::kCurrentSlot), static_cast<uint64_t>(first.startSlot));

    for (EngineRun* r : {&clean, &wiped}) {
        r->block.RequestStop(true);
        EXPECT_EQ(r->WaitPostedExitCode(), 300);
    }
    for (EngineRun* r : {&clean, &wiped}) {
        EXPECT_EQ(r->End().code, 300);
        auto rec = vraxctl::OpenSealedRecord(r->block.ResultText(kCpuEngine.statusOffset), VRAX_DEFAULT_PRIVATE_KEY);
        ASSERT_TRUE(rec.ok) << rec.error;
        ASSERT_EQ(rec.values.size(), 5u);
        EXPECT_GE(rec.values[2], static_cast<uint64_t>(first.startSlot));  // highest slot
        EXPECT_EQ(rec.values[3], r == &clean ? *cleanErrors : *wipedErrors);
        EXPECT_GT(rec.values[4], row.iterations);
    }
}

}  // namespace
