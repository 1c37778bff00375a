#include "Latency.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "MemKernels.h"
#include "vrax/platform/Clock.h"
#include "vrax/platform/Memory.h"
#include "vrax/platform/Thread.h"

namespace vrax {
namespace {

// Without a memory figure: at most 1 TiB, so that the byte count cannot wrap.
constexpr uint64_t kLatencyUnknownMemoryMaxKib = uint64_t{1} << 30;

// The chase's sums land here so that no load can be dropped.
volatile uint64_t chaseSink;

void BuildChain(uint64_t* words, uint64_t n, uint64_t stride) {
    std::mt19937 generator(static_cast<uint32_t>(platform::MonotonicNs()));
    LinkChain(words, n, stride, generator);
}

}  // namespace

void BuildPointerChain(uint64_t* words, uint64_t n) { BuildChain(words, n, 1); }
void BuildLineChain(uint64_t* words, uint64_t lines) { BuildChain(words, lines, kLatencyWordsPerLine); }

LatencyPlan PlanLatency(uint64_t sizeKib, bool perLine) {
    LatencyPlan plan;
    plan.words = sizeKib * 1024 / 8;
    plan.elements = perLine ? plan.words / kLatencyWordsPerLine : plan.words;
    plan.warmupHops = std::min<uint64_t>(3 * plan.words, kLatencyWarmupCap);
    plan.hopsPerCall = plan.words;
    return plan;
}

void LatencyTimerThread(std::atomic<bool>& stop, uint32_t ms) {
    const int64_t end = platform::MonotonicNs() + int64_t{ms} * 1'000'000;
    for (int64_t now = platform::MonotonicNs(); now < end; now = platform::MonotonicNs())
        platform::SleepMs(static_cast<uint32_t>((end - now + 999'999) / 1'000'000));
    stop.store(true, std::memory_order_release);
}

float MeasureLatency(uint64_t sizeKib, bool perLine) {
    // No element to start from, and a chase needs at least one hop.
    if (sizeKib < 1) return -1.0f;
    // The buffer is written whole: one larger than the free physical memory
    // would push the machine into swapping or the out-of-memory killer.
    const auto avail = platform::AvailablePhysicalBytes();
    if (sizeKib > (avail ? *avail / 1024 : kLatencyUnknownMemoryMaxKib)) return -1.0f;
    const LatencyPlan plan = PlanLatency(sizeKib, perLine);
    const size_t bytes = static_cast<size_t>(sizeKib * 1024);
    auto* words = static_cast<uint64_t*>(platform::CommitPages(bytes));
    if (!words) return -1.0f;
    std::memset(words, 0, bytes);
    if (perLine)
        BuildLineChain(words, plan.elements);
    else
        BuildPointerChain(words, plan.elements);

    std::atomic<bool> stop{false};
    chaseSink = ChasePointers(words, plan.warmupHops);
    platform::Thread timer;
    bool started = false;
    try {
        started = timer.Start([&stop] { LatencyTimerThread(stop, kLatencyRunMs); });
    } catch (const std::exception&) {
        started = false;
    }
    if (!started) {
        platform::ReleasePages(words, bytes);
        return -1.0f;
    }
    const int64_t t0 = platform::MonotonicNs();
    uint64_t hops = 0;
    // At least one timed call, even if this thread first runs after the
    // timer has fired: no hops would leave nothing to divide by.
    do {
        chaseSink = ChasePointers(words, plan.hopsPerCall);
        hops += plan.hopsPerCall;
    } while (!stop.load(std::memory_order_acquire));
    const int64_t t1 = platform::MonotonicNs();
    timer.Join();
    platform::ReleasePages(words, bytes);
    return LatencyResult(t1 - t0, hops);
}

}  // namespace vrax
