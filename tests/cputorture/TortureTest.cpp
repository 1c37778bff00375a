// The torture test's schedule, slot cursors, row search and memory rules,
// and error counting proved on real squarings.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "CpuTestContext.h"
#include "LucasTest.h"
#include "ResidueReference.h"
#include "SelfTestTable.h"
#include "TestSettings.h"
#include "Torture.h"
#include "gwnum.h"

namespace {

using vrax::CpuSharedBlock;

TEST(TortureSlots, LargeLengthsSpreadEvenlyOverTheSlots) {
    vrax::SlotPicker p(5, 2);
    std::vector<int32_t> got;
    for (int i = 0; i < 12; ++i) got.push_back(p.Next());
    EXPECT_EQ(got, (std::vector<int32_t>{3, 0, 1, 4, 2, 0, 3, 4, 1, 0, 2, 1}));

    vrax::SlotPicker none(3, 0);
    for (int32_t want : {0, 1, 2, 0, 1}) EXPECT_EQ(none.Next(), want);

    // Skipped slots advance the cursors: with startSlot 3 the first slot run
    // takes the entry that the fourth slot takes anyway.
    vrax::SlotPicker skip(5, 2);
    for (int i = 0; i < 3; ++i) skip.Next();
    EXPECT_EQ(skip.Next(), 4);
}

TEST(TortureCacheShare, OutermostLevelTwelfthPerWorker) {
    vrax::CpuFacts f;
    f.l3TotalKb = 12288;
    f.l2TotalKb = 4096;
    EXPECT_EQ(vrax::CacheShare(f, 4), 262144u);
    f.l4TotalKb = 24576;
    EXPECT_EQ(vrax::CacheShare(f, 4), 524288u);
    EXPECT_EQ(vrax::CacheShare(vrax::CpuFacts{1, 1, 0, 0, 0, 0}, 4), 8192u);
    EXPECT_EQ(vrax::CacheShare(vrax::CpuFacts{1, 1, 480, 0, 0, 0}, 15), 2048u);
}

TEST(TortureRowSearch, Rules) {
    std::vector<vrax::SelfTestRow> t(vrax::kSelfTestRows, vrax::SelfTestRow{0, 0, 0});
    t[3] = {40960, 1, 0};   // exactly 10 bits per word at 4096
    t[5] = {40959, 1, 0};   // below 10
    t[7] = {85000, 1, 0};   // the largest exponent itself
    t[487] = {50000, 1, 0};
    EXPECT_EQ(vrax::FindSelfTestRow(0, 85000, 4096, -1, t.data()), 3u);
    EXPECT_EQ(vrax::FindSelfTestRow(4, 85000, 4096, -1, t.data()), 7u);
    EXPECT_EQ(vrax::FindSelfTestRow(4, 84999, 4096, -1, t.data()), 487u);
    EXPECT_EQ(vrax::FindSelfTestRow(488, 85000, 4096, -1, t.data()), 3u);  // 488 means row 0
    EXPECT_EQ(vrax::FindSelfTestRow(8, 85000, 4096, 85000, t.data()), 7u);  // only the forced exponent
    EXPECT_EQ(vrax::FindSelfTestRow(0, 85000, 16384, -1, t.data()), vrax::kSelfTestRows);
}

TEST(TortureMemory, InPlaceAndListLength) {
    struct Case {
        bool fits;
        uint32_t mb;
        int32_t alternate;
        uint32_t t;
        uint64_t mode;
        bool inPlace;
    } cases[] = {
        {false, 128, 1, 1, 1, true},  {false, 128, 1, 2, 1, false}, {false, 128, 1, 1, 0, false},
        {false, 128, 1, 2, 0, true},  {false, 128, 1, 2, 2, true},  {true, 128, 1, 1, 0, true},
        {false, 8, 1, 1, 0, true},    {false, 9, 0, 2, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vrax::RunsInPlace(c.fits, c.mb, c.alternate, c.t, c.mode), c.inPlace)
            << c.fits << " " << c.mb << " " << c.alternate << " " << c.t << " " << c.mode;

    EXPECT_EQ(vrax::NumberListLength(9, 9000000, 65536, 1000), 1u);  // estimate below 1
    EXPECT_EQ(vrax::NumberListLength(128, 100000, 65536, 1000000), (128 * 1048576 - 1000000 - 100000) / 65536);
    EXPECT_EQ(vrax::NumberListLength(128, 100000, 65536, 100), 100u);  // no more numbers than squarings
}

// Every FFT length that any schedule produces admits a row of the table.
TEST(TortureSchedule, EveryLengthOfEverySettingAdmitsARow) {
    for (uint64_t dataSet : {0, 1, 2})
        for (uint64_t instructionSet : {0, 1, 2})
            for (uint64_t loadKind : {0, 1}) {
                vrax::SettingsInputs in{dataSet, instructionSet, loadKind, 0, 1};
                using namespace vrax::keys;
                const uint32_t minLength = std::max<uint32_t>(32, vrax::AnswerTestSetting(MinTortureFFT, 4, in) * 1024);
                const uint32_t maxLength = vrax::AnswerTestSetting(MaxTortureFFT, 4096, in) * 1024;
                const uint32_t weak = vrax::AnswerTestSetting(TortureWeak, 0, in);
                const int32_t forced = vrax::AnswerTestSetting(ForcedExponent, -1, in);
                const uint32_t features = gwcpu().featureWord & ~weak;
                vrax::Schedule s = vrax::BuildSchedule(minLength, maxLength, features, 262144);
                ASSERT_FALSE(s.lengths.empty()) << dataSet << instructionSet << loadKind;
                if (loadKind == 1) {
                    ASSERT_EQ(s.lengths.size(), 1u);
                    EXPECT_EQ(s.lengths[0], minLength);
                }
                for (size_t i = 0; i < s.lengths.size(); ++i) {
                    const uint32_t len = s.lengths[i];
                    if (i) {
                        EXPECT_GT(len, s.lengths[i - 1]);
                    }
                    EXPECT_GE(len, minLength);
                    EXPECT_LE(len, maxLength);
                    const uint32_t maxExp = gwfft_max_exponent(features, len);
                    EXPECT_NE(vrax::FindSelfTestRow(0, maxExp, len, forced), vrax::kSelfTestRows)
                        << "no row for length " << len << " (data set " << dataSet << ", instruction set "
                        << instructionSet << ", load kind " << loadKind << ")";
                }
            }
}

TEST(TortureSchedule, FirstLengthAboveTheMaximumGivesNone) {
    EXPECT_TRUE(vrax::BuildSchedule(1u << 20, 1u << 19, 0, 8192).lengths.empty());
}

constexpr uint32_t kP = 60013;
constexpr uint32_t kSquarings = 2000;
constexpr uint32_t kFaultAfter = 100;

class TortureCounting : public ::testing::Test {
protected:
    void SetUp() override {
        ctx_ = &vrax::GetCpuTestContext();
        std::memset(ctx_->mirror, 0, sizeof ctx_->mirror);
        ctx_->totalErrors = 0;
        for (auto& it : ctx_->workerIterations) it = 0;
        table_.assign(vrax::kSelfTestRows, vrax::SelfTestRow{0, 0, 0});
        static const uint32_t high = cputest::ReferenceResidueHigh(kP, kSquarings);
        table_[9] = {kP, kSquarings, high};
        vrax::SetSelfTestTableForTest(table_.data());
    }
    void TearDown() override {
        vrax::SetSelfTestTableForTest(nullptr);
        vrax::SetSquaringHookForTest(nullptr);
    }
    // One test at length 4096 on worker 3, pinned to CPU 3 in its own thread.
    int32_t RunOneTest(uint32_t* resume) {
        int32_t result = -1;
        std::thread t([&] {
            vrax::PriorityInfo info{3, 0, 4, 1};
            result = vrax::TestFftLength(3, info, 4096, true, 0, resume, 8, nullptr, 0);
        });
        t.join();
        return result;
    }
    uint64_t CpuErrors(size_t cpu) { return ctx_->Get(CpuSharedBlock::CpuErrorCount(cpu)); }
    vrax::CpuTestContext* ctx_ = nullptr;
    std::vector<vrax::SelfTestRow> table_;
};

TEST_F(TortureCounting, ACleanTestCountsNothingAndMovesTheResumeRow) {
    uint32_t resume = 5;
    EXPECT_EQ(RunOneTest(&resume), 0);
    EXPECT_EQ(resume, 10u);
    EXPECT_EQ(ctx_->workerIterations[3].load(), kSquarings);
    EXPECT_EQ(ctx_->totalErrors.load(), 0u);
}

TEST_F(TortureCounting, AWrongResidueCountsOnce) {
    table_[9].residueHigh ^= 1;
    uint32_t resume = 0;
    EXPECT_EQ(RunOneTest(&resume), 0);
    EXPECT_EQ(ctx_->totalErrors.load(), 1u);
    EXPECT_EQ(CpuErrors(3), 1u);
}

TEST_F(TortureCounting, AFaultCountsAfterEverySquaringThatFollowsIt) {
    vrax::SetSquaringHookForTest([](Gwhandle& h, gwnum x, uint64_t j) {
        if (j + 1 != kFaultAfter) return;
        size_t count = 0;
        double* raw = gwraw_data_for_test(&h, x, &count);
        ASSERT_GT(count, 10u);
        raw[7] = __builtin_nan("");
    });
    uint32_t resume = 0;
    EXPECT_EQ(RunOneTest(&resume), 0);
    const uint64_t errors = ctx_->totalErrors.load();
    const uint64_t after = kSquarings - kFaultAfter;
    // The kit keeps its error bits and its largest round-off: each squaring
    // after the fault counts the same 1 to 3 errors, plus one wrong residue.
    ASSERT_GE(errors, after + 1);
    EXPECT_EQ((errors - 1) % after, 0u) << errors;
    EXPECT_LE(errors, 3 * after + 1);
    EXPECT_EQ(CpuErrors(3), errors);
    EXPECT_EQ(ctx_->workerIterations[3].load(), kSquarings);
}

TEST_F(TortureCounting, AScaledWordIsCaughtToo) {
    vrax::SetSquaringHookForTest([](Gwhandle& h, gwnum x, uint64_t j) {
        if (j + 1 != kFaultAfter) return;
        size_t count = 0;
        double* raw = gwraw_data_for_test(&h, x, &count);
        raw[11] = raw[11] * 1e6 + 12345.678;
    });
    uint32_t resume = 0;
    EXPECT_EQ(RunOneTest(&resume), 0);
    EXPECT_GE(ctx_->totalErrors.load(), 1u);
}

}  // namespace
