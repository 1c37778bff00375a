// Worker placement, core cycling, processor groups and the core binding rule,
// with the system services replaced by a recorder.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CpuTestContext.h"
#include "WorkerPlacement.h"

namespace {

using vrax::CpuSharedBlock;

struct Recorder {
    std::vector<int32_t> groups{64};
    int32_t threadGroup = 0;
    std::vector<std::pair<int32_t, uint64_t>> pins;  // (group, mask)
    int64_t now = 1000;
};
Recorder rec;

const vrax::PlacementSystem kFake{
    [] { return static_cast<int32_t>(rec.groups.size()); },
    [](int32_t g) { return g < static_cast<int32_t>(rec.groups.size()) ? rec.groups[g] : 0; },
    [](int32_t* g) {
        *g = rec.threadGroup;
        return true;
    },
    [](int32_t g) {
        rec.threadGroup = g;
        return true;
    },
    [](uint64_t mask) {
        rec.pins.push_back({rec.threadGroup, mask});
        return true;
    },
    [] { return rec.now; },
};

class Placement : public ::testing::Test {
protected:
    void SetUp() override {
        rec = Recorder{};
        vrax::SetPlacementSystemForTest(&kFake);
        ctx_ = &vrax::GetCpuTestContext();
        std::memset(ctx_->mirror, 0, sizeof ctx_->mirror);
    }
    void TearDown() override { vrax::SetPlacementSystemForTest(nullptr); }
    void Table(uint64_t cores, uint64_t logical, std::vector<int64_t> counts, uint64_t mode = 2) {
        ctx_->Set(CpuSharedBlock::kPhysicalCoreCount, cores);
        ctx_->Set(CpuSharedBlock::kLogicalCpuCount, logical);
        ctx_->Set(CpuSharedBlock::kAffinityMode, mode);
        for (size_t i = 0; i < counts.size(); ++i)
            ctx_->Set(CpuSharedBlock::CoreWorkerCount(i), static_cast<uint64_t>(counts[i]));
    }
    void Cycling(uint64_t periodMs) {
        ctx_->Set(CpuSharedBlock::kCoreCycling, 1);
        ctx_->Set(CpuSharedBlock::kCoreCyclingPeriodMs, periodMs);
    }
    vrax::CpuTestContext* ctx_ = nullptr;
};

TEST_F(Placement, WorkedExampleOfTheTable) {
    Table(8, 12, {2, 2, -1, 1, 1, 1, 1, 1});
    struct Case {
        int32_t worker, core, slot, cpu;
    } cases[] = {{0, 0, 0, 0}, {1, 0, 1, 1}, {2, 1, 0, 2}, {3, 1, 1, 3}, {4, 3, 0, 6},
                 {5, 4, 0, 8}, {6, 5, 0, 9}, {8, 7, 0, 11}, {9, 0, 0, 0}, {500, 0, 0, 0}};
    for (const auto& c : cases) {
        rec.pins.clear();
        vrax::WorkerPlacement p(*ctx_, c.worker);
        EXPECT_EQ(p.coreIndex(), c.core) << c.worker;
        EXPECT_EQ(p.slotInCore(), c.slot) << c.worker;
        EXPECT_EQ(p.logicalCpu(), c.cpu) << c.worker;
        ASSERT_EQ(rec.pins.size(), 1u);
        EXPECT_EQ(rec.pins[0].second, uint64_t{1} << c.cpu);
    }
}

TEST_F(Placement, ModeZeroPinsWorkerIToCpuIAndModeOneCountsWithoutPinning) {
    Table(8, 12, {2, 2, -1, 1, 1, 1, 1, 1}, 0);
    vrax::WorkerPlacement a(*ctx_, 5);
    EXPECT_EQ(a.logicalCpu(), 5);
    EXPECT_EQ(a.slotInCore(), 0);
    ASSERT_EQ(rec.pins.size(), 1u);
    EXPECT_EQ(rec.pins[0].second, uint64_t{1} << 5);

    rec.pins.clear();
    Table(8, 12, {2, 2, -1, 1, 1, 1, 1, 1}, 1);
    vrax::WorkerPlacement b(*ctx_, 4);
    EXPECT_EQ(b.logicalCpu(), 6);  // still worked out for the error counts
    EXPECT_TRUE(rec.pins.empty());
}

TEST_F(Placement, EqualCoreAndLogicalCountsShareTheCoresCpu) {
    Table(4, 4, {3, 1, 0, 0});
    for (int w : {0, 1, 2}) EXPECT_EQ(vrax::WorkerPlacement(*ctx_, w).logicalCpu(), 0);
    EXPECT_EQ(vrax::WorkerPlacement(*ctx_, 3).logicalCpu(), 1);
}

TEST_F(Placement, CyclingMovesOnePeriodAtATimeSkippingExcludedCoresAndWrapping) {
    Table(4, 4, {1, -1, 0, 1});
    Cycling(100);
    vrax::WorkerPlacement p(*ctx_, 1);  // core 3
    ASSERT_EQ(p.coreIndex(), 3);
    EXPECT_EQ(p.nextSwitchNs(), 1000 + 100000000);
    p.CycleCoreIfDue(1000 + 99999999);
    EXPECT_EQ(p.coreIndex(), 3);  // not yet due
    p.CycleCoreIfDue(1000 + 100000000);
    EXPECT_EQ(p.coreIndex(), 0);  // wraps
    // Three periods behind: one core per call, deadlines from the previous one.
    p.CycleCoreIfDue(1000 + 400000000);
    EXPECT_EQ(p.coreIndex(), 2);  // core 1 is excluded; core 2 (entry 0) is reachable
    EXPECT_EQ(p.nextSwitchNs(), 1000 + 300000000);
    p.CycleCoreIfDue(1000 + 400000000);
    EXPECT_EQ(p.coreIndex(), 3);
    EXPECT_EQ(p.logicalCpu(), 3);
    EXPECT_EQ(rec.pins.back().second, uint64_t{1} << 3);
    // The table is read live: excluding core 0 now is seen at the next switch.
    ctx_->Set(CpuSharedBlock::CoreWorkerCount(0), static_cast<uint64_t>(-1));
    p.CycleCoreIfDue(1000 + 400000000);
    EXPECT_EQ(p.coreIndex(), 2);
}

TEST_F(Placement, CyclingKeepsTheSlotOnPairedCores) {
    Table(3, 5, {2, 2, 1});  // cores 0 and 1 carry pairs; core 2 one CPU (4)
    Cycling(1);
    vrax::WorkerPlacement p(*ctx_, 3);  // core 1 slot 1 -> CPU 3
    EXPECT_EQ(p.logicalCpu(), 3);
    p.CycleCoreIfDue(1000 + 1000000);
    EXPECT_EQ(p.coreIndex(), 2);
    EXPECT_EQ(p.logicalCpu(), 4);
    p.CycleCoreIfDue(1000 + 2000000);
    EXPECT_EQ(p.logicalCpu(), 1);  // core 0, slot 1
}

TEST_F(Placement, OpenCases) {
    // Every core excluded: cycling stays where it is.
    Table(3, 3, {-1, -1, -1});
    Cycling(1);
    vrax::WorkerPlacement all(*ctx_, 0);
    all.CycleCoreIfDue(1000 + 5000000);
    EXPECT_EQ(all.coreIndex(), 0);

    // Mode 0 cycles from the core that holds the worker's CPU.
    Table(8, 12, {2, 2, -1, 1, 1, 1, 1, 1}, 0);
    vrax::WorkerPlacement zero(*ctx_, 9);  // CPU 9 is on core 5
    EXPECT_EQ(zero.coreIndex(), 5);
    zero.CycleCoreIfDue(1000 + 1000000);
    EXPECT_EQ(zero.coreIndex(), 6);
    EXPECT_EQ(zero.logicalCpu(), 10);

    // A CPU beyond the machine is not pinned but keeps its number.
    rec.pins.clear();
    rec.groups = {15};
    ctx_->Set(CpuSharedBlock::kCoreCycling, 0);
    vrax::WorkerPlacement far(*ctx_, 20);
    EXPECT_EQ(far.logicalCpu(), 20);
    EXPECT_TRUE(rec.pins.empty());

    // A core count far beyond the table walks only the table.
    std::memset(ctx_->mirror, 0, sizeof ctx_->mirror);
    Table(~0ull, ~0ull, {0, 0, 0});
    ctx_->Set(CpuSharedBlock::kAffinityMode, 2);
    EXPECT_EQ(vrax::WorkerPlacement(*ctx_, 3).coreIndex(), 0);
}

TEST(ProcessorGroups, TheGroupOfALogicalCpu) {
    struct Case {
        std::vector<int32_t> groups;
        int32_t cpu;
        bool found;
        int32_t group, base;
        uint64_t mask;
    } cases[] = {
        {{64, 32}, 70, true, 1, 64, 1ull << 6},  {{64, 32}, 63, true, 0, 0, 1ull << 63},
        {{64, 32}, 64, true, 1, 64, 1ull << 0},  {{64, 32}, 95, true, 1, 64, 1ull << 31},
        {{64, 32}, 96, false, 0, 0, 0},          {{15}, 14, true, 0, 0, 1ull << 14},
        {{40, 40, 40}, 85, true, 2, 80, 1ull << 5}, {{64}, -1, false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        auto t = vrax::GroupOf(c.cpu, c.groups);
        ASSERT_EQ(t.has_value(), c.found) << c.cpu;
        if (!t) {
            continue;
        }
        EXPECT_EQ(t->group, c.group) << c.cpu;
        EXPECT_EQ(t->groupBase, c.base) << c.cpu;
        EXPECT_EQ(t->mask, c.mask) << c.cpu;
    }
}

TEST_F(Placement, PinningAcrossGroupsMovesTheThreadFirst) {
    rec.groups = {64, 32};
    Table(96, 96, std::vector<int64_t>(96, 1));
    vrax::WorkerPlacement p(*ctx_, 70);
    EXPECT_EQ(p.groupBase(), 64);
    ASSERT_EQ(rec.pins.size(), 1u);
    EXPECT_EQ(rec.pins[0].first, 1);
    EXPECT_EQ(rec.pins[0].second, uint64_t{1} << 6);
}

TEST(CoreBinding, WorkersShareOrOwnCoresOrStayUnbound) {
    struct Case {
        int32_t worker, helper, total, tpt;
        uint32_t ht, cores;
        bool bound;
        uint32_t core;
    } cases[] = {
        {0, 0, 16, 1, 2, 8, true, 0},  {1, 0, 16, 1, 2, 8, true, 0},  {14, 0, 16, 1, 2, 8, true, 7},
        {15, 0, 16, 1, 2, 8, true, 7}, {3, 0, 12, 1, 2, 8, false, 0}, {5, 0, 8, 1, 2, 8, true, 5},
        {1, 1, 4, 2, 1, 8, true, 3},   {2, 3, 4, 4, 2, 8, true, 5},   {0, 0, 15, 1, 1, 15, true, 0},
    };
    for (const auto& c : cases) {
        auto core = vrax::CoreToBind(vrax::PriorityInfo{c.worker, c.helper, c.total, c.tpt}, c.ht, c.cores);
        ASSERT_EQ(core.has_value(), c.bound) << c.worker << "/" << c.total;
        if (core) {
            EXPECT_EQ(*core, c.core) << c.worker << "/" << c.total;
        }
    }
}

}  // namespace
