// Every controller-written field of the CPU engine's block at the extremes of
// its slot: the code that reads the field runs on the value, in process, and
// the outcome is the defined one (the sanitized build also proves that no
// arithmetic on the way overflows).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "CpuSharedBlock.h"
#include "CpuTestContext.h"
#include "LucasTest.h"
#include "Score.h"
#include "TestSettings.h"
#include "Torture.h"
#include "WorkerPlacement.h"
#include "gwnum.h"

namespace {

using vrax::CpuSharedBlock;

constexpr uint64_t kExtremes[] = {0,
                                  1,
                                  2,
                                  3,
                                  0x7FFFFFFFull,          // 2^31 - 1
                                  0x80000000ull,          // 2^31: INT32_MIN in the low half
                                  0xFFFFFFFFull,          // -1 in the low half
                                  0x100000000ull,         // 2^32: 0 in the low half
                                  0x100000008ull,         // 2^32 + 8
                                  0x7FFFFFFFFFFFFFFFull,  // 2^63 - 1
                                  0x8000000000000000ull,  // 2^63: INT64_MIN
                                  0xFFFFFFFFFFFFFFFFull};  // 2^64 - 1: -1

int32_t Low32(uint64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// Placement runs against a recorder instead of the system.
struct PinLog {
    std::vector<uint64_t> masks;
    int64_t now = 1'000'000;
};
PinLog pins;
const vrax::PlacementSystem kRecorder{
    [] { return int32_t{1}; },
    [](int32_t) { return int32_t{64}; },
    [](int32_t* g) {
        *g = 0;
        return true;
    },
    [](int32_t) { return true; },
    [](uint64_t mask) {
        pins.masks.push_back(mask);
        return true;
    },
    [] { return pins.now; },
};

class ExtremeSettings : public ::testing::Test {
protected:
    void SetUp() override {
        ctx_ = &vrax::GetCpuTestContext();
        std::memset(ctx_->mirror, 0, sizeof ctx_->mirror);
        pins = PinLog{};
        vrax::SetPlacementSystemForTest(&kRecorder);
    }
    void TearDown() override { vrax::SetPlacementSystemForTest(nullptr); }

    // A placement of every worker the table can run, each cycled once far
    // beyond its deadline; the CPU each lands on.
    std::vector<int32_t> PlaceAndCycle() {
        std::vector<int32_t> cpus;
        for (int32_t w : {0, 1, 7, 1023}) {
            vrax::WorkerPlacement p(*ctx_, w);
            p.CycleCoreIfDue(INT64_MAX);
            p.CycleCoreIfDue(INT64_MAX);
            cpus.push_back(p.logicalCpu());
        }
        return cpus;
    }
    vrax::CpuTestContext* ctx_ = nullptr;
};

// The logical CPU of a core by the numbering rule, in 64 bits; outside 0 to
// 2^31 - 1 there is none (-1).
int32_t ReferenceCpu(int64_t core, int64_t slot, int64_t coreTotal, int64_t logicalTotal) {
    if (coreTotal == logicalTotal) return static_cast<int32_t>(core);
    const int64_t paired = logicalTotal - coreTotal;
    const int64_t cpu = core < paired ? 2 * core + slot % 2 : core + paired;
    return cpu < 0 || cpu > INT32_MAX ? -1 : static_cast<int32_t>(cpu);
}

// The CPU a worker is charged to must be a real index or none (-1).
void ExpectCpuOrNone(const std::vector<int32_t>& cpus) {
    for (int32_t c : cpus) EXPECT_GE(c, -1);
}

TEST_F(ExtremeSettings, EveryFieldAtEveryExtremeHasItsDefinedOutcome) {
    using namespace vrax::keys;
    struct Field {
        const char* name;
        size_t offset;
        std::function<void(uint64_t)> check;
    };
    const Field fields[] = {
        {"threadCount", CpuSharedBlock::kThreadCount,
         [&](uint64_t v) {
             const uint32_t low = static_cast<uint32_t>(v);
             const int32_t workers = vrax::TortureWorkerCount(v);
             EXPECT_EQ(workers, low > 1024 ? 1024 : static_cast<int32_t>(low));
             // The share is the per-worker figure whatever count is asked.
             for (uint64_t ds : {0, 1, 2}) {
                 vrax::SettingsInputs in{ds, 2, 0, 0, low};
                 const uint32_t perWorker[3] = {8, 128, 224};
                 EXPECT_EQ(vrax::TortureMemoryShareMb(in, static_cast<uint32_t>(workers)),
                           workers == 0 ? 0 : perWorker[ds])
                     << "data set " << ds;
             }
             EXPECT_EQ(vrax::MemoryFigureMb(1, 0, v), 128 * v);  // the whole slot, modulo 2^64
         }},
        {"dataSet", CpuSharedBlock::kDataSet,
         [&](uint64_t v) {
             const vrax::SettingsInputs in{v, 2, 0, 0, 1};
             const int32_t mins[3] = {4, 2048, 8192}, maxs[3] = {13, 8192, 16384}, mem[3] = {8, 128, 224};
             const int32_t minK = vrax::AnswerTestSetting(MinTortureFFT, 4, in);
             const int32_t maxK = vrax::AnswerTestSetting(MaxTortureFFT, 4096, in);
             EXPECT_EQ(minK, v <= 2 ? mins[v] : -1);
             EXPECT_EQ(maxK, v <= 2 ? maxs[v] : -1);
             EXPECT_EQ(vrax::AnswerTestSetting(TortureMem, 8, in), v <= 2 ? mem[v] : 0);
             EXPECT_EQ(vrax::MemoryFigureMb(v, 0, 1), v <= 2 ? uint64_t(mem[v]) : 0u);
             // Outside 0 to 2 the schedule is empty: the worker ends at once.
             if (v > 2) {
                 const uint32_t minLength = static_cast<uint32_t>(minK) * 1024;
                 const uint32_t maxLength = static_cast<uint32_t>(maxK) * 1024;
                 EXPECT_TRUE(vrax::BuildSchedule(minLength, maxLength, gwcpu().featureWord, 8192).lengths.empty());
             }
         }},
        {"instructionSet", CpuSharedBlock::kInstructionSet,
         [&](uint64_t v) {
             const vrax::SettingsInputs in{0, v, 0, 0, 1};
             const int32_t weak = vrax::AnswerTestSetting(TortureWeak, 0, in);
             EXPECT_EQ(weak, v == 1 ? 0x128000 : v == 2 ? 0x100000 : 0x12C000);
         }},
        {"loadKind", CpuSharedBlock::kLoadKind,
         [&](uint64_t v) {
             const vrax::SettingsInputs in{1, 2, v, 0, 1};
             EXPECT_EQ(vrax::AnswerTestSetting(TortureTime, 15, in), v == 1 ? 9999999 : 5);
             EXPECT_EQ(vrax::AnswerTestSetting(ForcedExponent, -1, in), v == 1 ? 39151585 : -1);
         }},
        {"memoryMode", CpuSharedBlock::kMemoryMode,
         [&](uint64_t v) {
             const vrax::SettingsInputs in{1, 2, 0, v, 1};
             EXPECT_EQ(vrax::TortureMemoryShareMb(in, 1), v == 1 ? 16u : 128u);
             EXPECT_EQ(vrax::MemoryFigureMb(1, v, 1), v == 0 ? 128u : 16u);
             EXPECT_EQ(vrax::RunsInPlace(false, 128, 1, 1, v), v == 1);
         }},
        {"affinityMode", CpuSharedBlock::kAffinityMode,
         [&](uint64_t v) {
             ctx_->Set(CpuSharedBlock::kPhysicalCoreCount, 4);
             ctx_->Set(CpuSharedBlock::kLogicalCpuCount, 4);
             for (size_t c = 0; c < 4; ++c) ctx_->Set(CpuSharedBlock::CoreWorkerCount(c), 1);
             vrax::WorkerPlacement p(*ctx_, 2);
             EXPECT_EQ(p.logicalCpu(), 2);  // by index (0) and by the table (others) alike
             EXPECT_EQ(pins.masks.empty(), v == 1);
         }},
        {"startSlot", CpuSharedBlock::kStartSlot,
         [&](uint64_t v) {
             const int32_t start = Low32(v);
             for (int32_t k : {0, 7}) {
                 vrax::SlotPicker picker(5, 2);
                 const int32_t first = vrax::SkipToStartSlot(picker, k, start);
                 EXPECT_EQ(first, start > k ? start : k);
                 const int32_t entry = picker.Next();
                 EXPECT_GE(entry, 0);
                 EXPECT_LT(entry, 5);
                 // The slot after the largest number is that number again.
                 const int32_t next = vrax::NextSlotNumber(first);
                 EXPECT_EQ(next, first == INT32_MAX ? INT32_MAX : first + 1);
             }
         }},
        {"physicalCoreCount", CpuSharedBlock::kPhysicalCoreCount,
         [&](uint64_t v) {
             ctx_->Set(CpuSharedBlock::kLogicalCpuCount, 1);
             ctx_->Set(CpuSharedBlock::kCoreCycling, 1);
             for (uint64_t mode : {0, 2}) {
                 ctx_->Set(CpuSharedBlock::kAffinityMode, mode);
                 ExpectCpuOrNone(PlaceAndCycle());
             }
             for (int32_t core : {0, 2047})
                 EXPECT_EQ(vrax::LogicalCpuOf(core, 1, Low32(v), 1), ReferenceCpu(core, 1, Low32(v), 1));
         }},
        {"logicalCpuCount", CpuSharedBlock::kLogicalCpuCount,
         [&](uint64_t v) {
             ctx_->Set(CpuSharedBlock::kPhysicalCoreCount, 2);
             ctx_->Set(CpuSharedBlock::kCoreCycling, 1);
             for (uint64_t mode : {0, 2}) {
                 ctx_->Set(CpuSharedBlock::kAffinityMode, mode);
                 ExpectCpuOrNone(PlaceAndCycle());
             }
             for (int32_t core : {0, 1, 2047})
                 EXPECT_EQ(vrax::LogicalCpuOf(core, 1, 2, Low32(v)), ReferenceCpu(core, 1, 2, Low32(v)));
             const int32_t n = Low32(v);
             EXPECT_EQ(vrax::ScoreThreadCount(0, v), n < 0 ? 0 : n > 1024 ? 1024 : n);
         }},
        {"coreCycling", CpuSharedBlock::kCoreCycling,
         [&](uint64_t v) {
             ctx_->Set(CpuSharedBlock::kPhysicalCoreCount, 4);
             ctx_->Set(CpuSharedBlock::kLogicalCpuCount, 4);
             ctx_->Set(CpuSharedBlock::kAffinityMode, 2);
             vrax::WorkerPlacement p(*ctx_, 0);
             EXPECT_EQ(p.cyclingOn(), v == 1);
             p.CycleCoreIfDue(INT64_MAX);
             EXPECT_EQ(p.coreIndex(), v == 1 ? 1 : 0);
         }},
        {"coreCyclingPeriodMs", CpuSharedBlock::kCoreCyclingPeriodMs,
         [&](uint64_t v) {
             ctx_->Set(CpuSharedBlock::kPhysicalCoreCount, 4);
             ctx_->Set(CpuSharedBlock::kLogicalCpuCount, 4);
             ctx_->Set(CpuSharedBlock::kAffinityMode, 2);
             ctx_->Set(CpuSharedBlock::kCoreCycling, 1);
             const int64_t periodMs = v > uint64_t(vrax::kMaxCyclePeriodMs) ? vrax::kMaxCyclePeriodMs : int64_t(v);
             EXPECT_EQ(vrax::CyclePeriodMs(v), periodMs);
             vrax::WorkerPlacement p(*ctx_, 0);
             EXPECT_EQ(p.nextSwitchNs(), pins.now + periodMs * 1000000);
             // Due at once only with a period of 0; the deadline then stays put.
             p.CycleCoreIfDue(pins.now);
             EXPECT_EQ(p.coreIndex(), v == 0 ? 1 : 0);
             // The latest time there is: one core on, the deadline held at the end.
             p.CycleCoreIfDue(INT64_MAX);
             EXPECT_GE(p.nextSwitchNs(), pins.now);
         }},
        {"scoreSingleThread", CpuSharedBlock::kScoreSingleThread,
         [&](uint64_t v) { EXPECT_EQ(vrax::ScoreThreadCount(v, 12), v == 1 ? 1 : 12); }},
        {"scoreInstructionSet", CpuSharedBlock::kScoreInstructionSet,
         [&](uint64_t v) {
             const uint32_t low = static_cast<uint32_t>(v);
             EXPECT_EQ(vrax::ScoreWeakMask(low),
                       low == 1 ? 0x128000u : low == 2 ? 0x100000u : low == 3 ? 0u : 0x12C000u);
         }},
        {"coreWorkerCounts", CpuSharedBlock::kCoreWorkerCounts,
         [&](uint64_t v) {
             ctx_->Set(CpuSharedBlock::kPhysicalCoreCount, 2048);
             ctx_->Set(CpuSharedBlock::kLogicalCpuCount, 2048);
             ctx_->Set(CpuSharedBlock::kAffinityMode, 2);
             ctx_->Set(CpuSharedBlock::kCoreCycling, 1);
             for (size_t c = 0; c < CpuSharedBlock::kCoreWorkerCountEntries; ++c)
                 ctx_->Set(CpuSharedBlock::CoreWorkerCount(c), v);
             const auto e = static_cast<int64_t>(v);
             for (int32_t w : {0, 1, 1023}) {
                 vrax::WorkerPlacement p(*ctx_, w);
                 // Entries below 1 hold nobody: the worker falls back to core 0.
                 const int64_t core = e < 1 ? 0 : w / e;
                 EXPECT_EQ(p.coreIndex(), core) << "worker " << w;
                 EXPECT_EQ(p.slotInCore(), e < 1 ? 0 : w % e) << "worker " << w;
                 p.CycleCoreIfDue(INT64_MAX);
                 // Every core excluded: cycling stays where it is.
                 EXPECT_EQ(p.coreIndex(), e == -1 ? core : core + 1) << "worker " << w;
             }
         }},
    };
    for (const Field& f : fields) {
        for (uint64_t v : kExtremes) {
            SetUp();
            ctx_->Set(f.offset, v);
            SCOPED_TRACE(::testing::Message() << f.name << " = " << v);
            f.check(v);
        }
    }
}

TEST(SlotSkip, SkippingMatchesWalkingSlotBySlot) {
    for (auto [j, t] : {std::pair{5, 2}, {5, 0}, {5, 5}, {1, 0}, {1, 1}, {12, 5}, {500, 7}}) {
        for (uint64_t n : {0ull, 1ull, 4ull, 5ull, 11ull, 1000ull, 12345ull}) {
            vrax::SlotPicker walked(j, t), skipped(j, t);
            for (uint64_t i = 0; i < n; ++i) walked.Next();
            skipped.Skip(n);
            for (int i = 0; i < 2 * j; ++i) ASSERT_EQ(skipped.Next(), walked.Next()) << j << " " << t << " " << n;
        }
    }
    // A skip of 2^31 slots lands where a shorter skip and the walk of the rest do.
    vrax::SlotPicker skipped(7, 3), walked(7, 3);
    skipped.Skip(0x80000000ull);
    walked.Skip(0x80000000ull - 12345);
    for (int i = 0; i < 12345; ++i) walked.Next();
    for (int i = 0; i < 14; ++i) ASSERT_EQ(skipped.Next(), walked.Next());
}

}  // namespace
