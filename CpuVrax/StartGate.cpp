#include "StartGate.h"

#include "vrax/platform/Affinity.h"
#include "vrax/platform/Clock.h"

namespace vrax {

StartGate& StartGate::Instance() {
    static StartGate* gate = new StartGate(100);
    return *gate;
}

int32_t StartGate::Clamp(int32_t n) { return n < 0 ? 0 : n > kGateWorkerLocks ? kGateWorkerLocks : n; }

StartGate::StartGate(int32_t periodMs) : periodMs_(periodMs) {
    groupCount_ = platform::ActiveProcessorGroupCount();
    if (!gateThread_.Start([this] { Run(); })) return;  // a gate without thread never holds anyone
    std::unique_lock<std::mutex> lock(gateMutex_);
    gateSignal_.wait(lock, [this] { return started_; });
}

int64_t StartGate::NextDelayMs(int32_t periodMs, int64_t elapsedNs) {
    const auto elapsedMs = static_cast<int64_t>(static_cast<double>(elapsedNs) / 1000000.0);
    return 2 * int64_t{periodMs} - elapsedMs;
}

void StartGate::Run() {
    int64_t delay = periodMs_;
    {
        std::lock_guard<std::mutex> lock(gateMutex_);
        started_ = true;
    }
    gateSignal_.notify_all();
    for (;;) {
        const int64_t t0 = platform::MonotonicNs();
        if (delay > 0) platform::SleepMs(static_cast<uint32_t>(delay));
        // Lock order: gateMutex_, then the worker locks in index order. While
        // it holds the worker locks the gate thread takes no other lock, so
        // the arrival check needs nothing but the atomic counts.
        if (!holding_) {
            std::lock_guard<std::mutex> lock(gateMutex_);
            if (lockRequest_) {
                heldCount_ = Clamp(expectedCount_.load());
                for (int32_t i = 0; i < heldCount_; ++i) workerLocks_[i].lock();
                lockRequest_ = false;
                holding_ = true;
                gateSignal_.notify_all();
            }
        }
        if (holding_ && arrivedCount_.load() == expectedCount_.load()) {
            for (int32_t i = 0; i < heldCount_; ++i) workerLocks_[i].unlock();
            holding_ = false;
        }
        delay = NextDelayMs(periodMs_, platform::MonotonicNs() - t0);
    }
}

void StartGate::Arm(int32_t expected) {
    arrivedCount_.store(0);
    expectedCount_.store(expected);
    if (!gateThread_.Started()) return;
    std::unique_lock<std::mutex> lock(gateMutex_);
    lockRequest_ = true;
    gateSignal_.wait(lock, [this] { return !lockRequest_; });
}

void StartGate::Arrive(int32_t workerIndex) {
    arrivedCount_.fetch_add(1);
    if (workerIndex < 0 || workerIndex >= kGateWorkerLocks) return;
    std::mutex& own = workerLocks_[workerIndex];
    while (!own.try_lock()) {
    }
    own.unlock();
}

void StartGate::ArriveWithoutWaiting(int32_t count) { arrivedCount_.fetch_add(count); }

}  // namespace vrax
