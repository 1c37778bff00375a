// Load-to-use latency: a buffer linked into one random cycle of pointers,
// warmed up, then chased for three seconds on the calling thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <random>

namespace vrax {

inline constexpr uint64_t kLatencyWarmupCap = uint64_t{1} << 25;
inline constexpr uint32_t kLatencyRunMs = 3000;
inline constexpr uint64_t kLatencyWordsPerLine = 8;

// Links n elements, `stride` words apart from `base`, into one cycle: each
// element first holds its own address, then for i = n-1 down to 1 the
// contents of i and j are exchanged, j = 0 for i = 1, else the generator's
// next output mod (i - 1). j < i makes the result one single cycle.
template <class Generator>
void LinkChain(uint64_t* base, uint64_t n, uint64_t stride, Generator& generator) {
    for (uint64_t i = 0; i < n; ++i) base[i * stride] = reinterpret_cast<uintptr_t>(base + i * stride);
    for (uint64_t i = n > 0 ? n - 1 : 0; i >= 1; --i) {
        const uint64_t j = i == 1 ? 0 : static_cast<uint32_t>(generator()) % (i - 1);
        const uint64_t held = base[i * stride];
        base[i * stride] = base[j * stride];
        base[j * stride] = held;
    }
}

// The per-word chain over n words, its generator seeded from the clock.
void BuildPointerChain(uint64_t* words, uint64_t n);
// The per-line chain: the first word of each of n 64-byte lines.
void BuildLineChain(uint64_t* words, uint64_t lines);

// Hops of one measurement of s KiB: the warm-up and each timed call.
struct LatencyPlan {
    uint64_t words = 0;
    uint64_t elements = 0;
    uint64_t warmupHops = 0;
    uint64_t hopsPerCall = 0;
};
LatencyPlan PlanLatency(uint64_t sizeKib, bool perLine);

// Nanoseconds per hop, divided in single precision.
inline float LatencyResult(int64_t elapsedNs, uint64_t hops) {
    return static_cast<float>(elapsedNs) / static_cast<float>(hops);
}

// Sleeps at least `ms` on the monotonic clock, then sets `stop`.
void LatencyTimerThread(std::atomic<bool>& stop, uint32_t ms);

// Nanoseconds per dependent load in a buffer of s KiB (normal pages), per
// 64-byte line or per 8-byte word. Sizes below 1 KiB or above the free
// physical memory, and a buffer or timer that cannot be had, give -1.0.
// Throws nothing.
float MeasureLatency(uint64_t sizeKib, bool perLine);

}  // namespace vrax
