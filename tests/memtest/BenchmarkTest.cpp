// The benchmark's worker loops on a counting clock, its thread roads per
// type on a short run, the group of a worker and the record.
#include "Benchmark.h"

#include <gtest/gtest.h>

#include <memory>

#include "MemTestUtil.h"

namespace {

using memtest::Pages;
using namespace vrax;

// A worker over `chunks` real chunks.
struct TestWorker : memtest::ChunkWorker<BenchmarkWorker> {
    explicit TestWorker(size_t chunks, int32_t index = 0)
        : ChunkWorker(chunks, kBenchmarkScratchBytes,
                      [](void* chunk, void* scratch) { WritePagePatternSse(0, chunk, scratch); }) {
        w.workerIndex = index;
    }
};

// A clock that moves one tick per reading, from 0.
struct TickClock {
    int64_t* t;
    int64_t operator()() const { return (*t)++; }
};

TEST(BenchmarkLoops, ReadsCountOnePerChunkUntilTheDeadline) {
    for (int64_t run : {1, 2, 5}) {
        TestWorker t(2);
        int64_t clock = 0;
        t.w.reads = 99;
        BenchmarkReadLoop(t.w, run, TickClock{&clock});
        // One reading at the start, one after every chunk read.
        EXPECT_EQ(t.w.reads, static_cast<uint64_t>(run)) << run;
        EXPECT_EQ(clock, run + 1) << run;
    }
}

TEST(BenchmarkLoops, WritesCountTwicePerFullVisitAndOnceWhenCutShort) {
    struct Case {
        int64_t run;
        uint64_t writes;
        bool endsZeroed;  // the last visit stopped after its zero fill
    } cases[] = {{1, 1, true}, {2, 2, false}, {4, 4, false}, {5, 5, true}};
    for (const Case& c : cases) {
        TestWorker t(1);
        int64_t clock = 0;
        BenchmarkWriteLoop(t.w, c.run, TickClock{&clock});
        EXPECT_EQ(t.w.writes, c.writes) << c.run;
        const auto* words = static_cast<const int64_t*>(t.list[0]);
        const auto* drawn = static_cast<const int64_t*>(t.w.scratch);
        for (int k = 0; k < 3; ++k) {
            EXPECT_GE(drawn[k], kBenchmarkDrawLow);
            EXPECT_LE(drawn[k], kBenchmarkDrawHigh);
        }
        if (c.endsZeroed) {
            for (size_t i = 0; i < kChunkBytes / 8; i += 4099) EXPECT_EQ(words[i], 0) << c.run << " word " << i;
        } else {
            // Every page: 85 copies of the 48-byte pattern, then its first 16 bytes.
            for (size_t page = 0; page < kPagesPerChunk; page += 257) {
                const int64_t* p = words + page * kPageBytes / 8;
                for (size_t i = 0; i < 512; ++i) ASSERT_EQ(p[i], drawn[i % 6]) << c.run << " page " << page;
            }
        }
    }
}

TEST(BenchmarkLoops, DrawsDifferBetweenVisits) {
    TestWorker t(1);
    int64_t clock = 0;
    BenchmarkWriteLoop(t.w, 2, TickClock{&clock});
    std::vector<int64_t> first(static_cast<const int64_t*>(t.w.scratch), static_cast<const int64_t*>(t.w.scratch) + 3);
    clock = 0;
    BenchmarkWriteLoop(t.w, 2, TickClock{&clock});
    EXPECT_NE(first, std::vector<int64_t>(static_cast<const int64_t*>(t.w.scratch),
                                          static_cast<const int64_t*>(t.w.scratch) + 3));
}

TEST(BenchmarkThreads, EachTypeCountsItsOwnOperations) {
    constexpr int64_t kRunNs = 30'000'000;
    struct Case {
        int32_t type;
        int workers;
        bool started;
    } cases[] = {{0, 2, true}, {1, 2, true}, {2, 2, true}, {2, 1, true}, {7, 2, false}, {-1, 1, false}};
    for (const Case& c : cases) {
        std::vector<std::unique_ptr<TestWorker>> owned;
        std::vector<BenchmarkWorker*> workers;
        for (int k = 0; k < c.workers; ++k) {
            owned.push_back(std::make_unique<TestWorker>(1, k));
            owned.back()->w.reads = 1000;
            owned.back()->w.writes = 1000;
            workers.push_back(&owned.back()->w);
        }
        const uint64_t score = RunBenchmarkThreads(workers, c.type, kRunNs);
        uint64_t sum = 0;
        for (BenchmarkWorker* w : workers) {
            SCOPED_TRACE(testing::Message() << "type " << c.type << " worker " << w->workerIndex);
            EXPECT_EQ(w->workerThread.Started(), c.started);
            const bool reader = c.type == 0 || (c.type == 2 && w->workerIndex % 2 == 1);
            const bool writer = c.type == 1 || (c.type == 2 && w->workerIndex % 2 == 0);
            if (reader) {
                EXPECT_GE(w->reads, 1u);
            }
            if (writer) {
                EXPECT_GE(w->writes, 1u);
            }
            // Type 0 leaves writes alone, type 1 reads; type 2 clears both.
            if (!reader) {
                EXPECT_EQ(w->reads, c.type == 2 ? 0u : 1000u);
            }
            if (!writer) {
                EXPECT_EQ(w->writes, c.type == 2 ? 0u : 1000u);
            }
            if (reader) sum += w->reads;
            if (writer) sum += w->writes;
        }
        EXPECT_EQ(score, c.started ? sum : 0u) << "type " << c.type;
    }
}

TEST(BenchmarkPlacement, GroupOfAWorker) {
    const std::vector<int32_t> two{64, 64};
    struct Case {
        int32_t index;
        std::vector<int32_t> groups;
        int32_t group;
    } cases[] = {{0, two, 0},  {63, two, 0},     {64, two, 1},  {127, two, 1}, {500, two, 1},
                 {14, {15}, 0}, {40, {15}, 0}, {20, {10, 10, 10}, 2}, {19, {10, 10, 10}, 1}};
    for (const Case& c : cases) EXPECT_EQ(BenchmarkGroupOf(c.index, c.groups), c.group) << c.index;
}

TEST(BenchmarkRecord, ScorePlusMarkerThenMarker) {
    EXPECT_EQ(BenchmarkRecordText(12345, 42), "VRAXMem;12387;42");
    EXPECT_EQ(BenchmarkRecordText(0, 65534), "VRAXMem;65534;65534");
}

}  // namespace
