// The start gate and the score arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "Score.h"
#include "StartGate.h"
#include "vrax/platform/Clock.h"

namespace {

using vrax::platform::MonotonicNs;
using vrax::platform::SleepMs;

TEST(StartGate, TickDelayMakesUpForTheLastTick) {
    EXPECT_EQ(vrax::StartGate::NextDelayMs(100, 100'000'000), 100);
    EXPECT_EQ(vrax::StartGate::NextDelayMs(100, 130'000'000), 70);
    EXPECT_EQ(vrax::StartGate::NextDelayMs(100, 130'999'999), 70);  // whole milliseconds
    EXPECT_LE(vrax::StartGate::NextDelayMs(100, 230'000'000), 0);    // no sleep at all
    EXPECT_EQ(vrax::StartGate::NextDelayMs(100, 0), 200);
}

TEST(StartGate, EightWorkersArrivingOver40MsLeaveTogether) {
    auto* gate = new vrax::StartGate(100);  // lives as long as its thread: the process
    gate->Arm(8);
    std::vector<int64_t> released(8);
    int64_t lastArrival = 0;
    std::vector<std::thread> workers;
    const int64_t t0 = MonotonicNs();
    for (int i = 0; i < 8; ++i) {
        workers.emplace_back([&, i] {
            SleepMs(static_cast<uint32_t>(5 * i));
            if (i == 7) lastArrival = MonotonicNs();
            gate->Arrive(i);
            released[static_cast<size_t>(i)] = MonotonicNs();
        });
    }
    for (auto& w : workers) w.join();
    const auto [first, last] = std::minmax_element(released.begin(), released.end());
    EXPECT_GE(*first, lastArrival);                   // nobody leaves before the last arrives
    EXPECT_LT(*first - lastArrival, 250'000'000);     // within about one tick (or two when one overran)
    // Released together in one unlock loop: one by one would take a tick each.
    EXPECT_LT(*last - *first, 90'000'000);
    std::printf("released %.1f ms after the last arrival, spread %.3f ms (run %.1f ms)\n",
                (*first - lastArrival) / 1e6, (*last - *first) / 1e6, (*last - t0) / 1e6);
}

TEST(StartGate, WorkersThatNeverStartAreCountedInByAnotherThread) {
    auto* gate = new vrax::StartGate(100);
    gate->Arm(3);
    std::atomic<int64_t> released{0};
    std::thread worker([&] {
        gate->Arrive(0);
        released.store(MonotonicNs());
    });
    SleepMs(250);  // a few ticks with one of three arrived
    const int64_t countedIn = MonotonicNs();
    std::thread([&] { gate->ArriveWithoutWaiting(2); }).join();
    worker.join();
    EXPECT_GE(released.load(), countedIn);
}

TEST(StartGate, NoExpectedWorkerArmsAtTheFirstTickAndLetsLateComersPass) {
    auto* gate = new vrax::StartGate(100);
    const int64_t t0 = MonotonicNs();
    gate->Arm(0);
    EXPECT_LT(MonotonicNs() - t0, 350'000'000);
    const int64_t t1 = MonotonicNs();
    gate->Arrive(0);
    EXPECT_LT(MonotonicNs() - t1, 5'000'000);
}

TEST(StartGate, AnUnarmedGateHoldsNobody) {
    auto* gate = new vrax::StartGate(100);
    gate->SetExpectedCount(1);
    const int64_t t0 = MonotonicNs();
    gate->Arrive(0);
    EXPECT_LT(MonotonicNs() - t0, 5'000'000);
}

TEST(Score, ArithmeticMasksAndTheDurationBoundary) {
    EXPECT_EQ(vrax::ScoreFromCounts({1000, 999, 1050}), 30);
    EXPECT_EQ(vrax::ScoreFromCounts({99}), 0);
    EXPECT_EQ(vrax::ScoreFromCounts({}), 0);
    struct Mask {
        uint32_t set, mask;
    } masks[] = {{0, 0x12C000}, {1, 0x128000}, {2, 0x100000}, {3, 0}, {5, 0x12C000}, {0xFFFFFFFF, 0x12C000}};
    for (auto m : masks) EXPECT_EQ(vrax::ScoreWeakMask(m.set), m.mask) << m.set;
    EXPECT_TRUE(vrax::SquaringCounts(10'000'900'000, 10000));   // 10000.9 ms
    EXPECT_FALSE(vrax::SquaringCounts(10'001'000'000, 10000));  // 10001.0 ms
    EXPECT_TRUE(vrax::SquaringCounts(0, 10000));
    EXPECT_EQ(vrax::ScoreRecordText(5913, 10340), "VRAXCpu;16253;10340");
    EXPECT_EQ(vrax::ScoreRecordText(2147483647, 2), "VRAXCpu;-2147483647;2");  // 32-bit arithmetic
}

}  // namespace
