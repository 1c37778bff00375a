// The start gate of the score run: workers set up at their own pace, then
// wait on their own lock, which a gate thread holds until every expected
// worker has arrived and then lets go of all at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "vrax/platform/Thread.h"

namespace vrax {

inline constexpr int32_t kGateWorkerLocks = 2048;

class StartGate {
public:
    // The process-wide gate, created with its thread on the first call.
    static StartGate& Instance();

    // By the arming thread: returns once the gate holds every used lock.
    void Arm(int32_t expected);
    // By a worker after its set-up: counts itself in, then spins on its own
    // lock until the gate lets go.
    void Arrive(int32_t workerIndex);
    // A worker that will never arrive is counted in by whoever knows it.
    void ArriveWithoutWaiting(int32_t count = 1);

    int32_t expectedCount() const { return expectedCount_.load(); }
    void SetExpectedCount(int32_t n) { expectedCount_.store(n); }
    void ResetArrived() { arrivedCount_.store(0); }
    int32_t groupCount() const { return groupCount_; }

    // The delay before the next tick: twice the period less the time the last
    // tick took (sleep and work), in whole milliseconds.
    static int64_t NextDelayMs(int32_t periodMs, int64_t elapsedNs);

    // A gate of its own, for tests; `periodMs` 100 in the process gate.
    explicit StartGate(int32_t periodMs);
    StartGate(const StartGate&) = delete;
    StartGate& operator=(const StartGate&) = delete;
    ~StartGate() = delete;  // the thread runs until the process ends

private:
    void Run();
    static int32_t Clamp(int32_t n);

    platform::Thread gateThread_;
    // Atomic like the arrived count: the gate thread compares the two at
    // every tick, whoever set them.
    std::atomic<int32_t> expectedCount_{0};
    int32_t groupCount_ = 1;
    std::atomic<int32_t> arrivedCount_{0};
    std::mutex workerLocks_[kGateWorkerLocks];
    bool started_ = false;      // guarded by gateMutex_
    bool lockRequest_ = false;  // guarded by gateMutex_
    bool holding_ = false;      // the gate thread's own
    int32_t heldCount_ = 0;     // the gate thread's own
    std::mutex gateMutex_;
    std::condition_variable gateSignal_;
    int32_t periodMs_;
};

}  // namespace vrax
