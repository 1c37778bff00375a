// Bandwidth of t threads reading or writing one shared buffer or one buffer
// each, with the 256-byte block kernels: a calibration of about 3 s sets a
// common pass count for readers or stops writers, and all bytes moved since
// the start are divided by the longest thread time.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace vrax {

inline constexpr int32_t kBandwidthRead = 1;
inline constexpr int32_t kBandwidthWrite = 2;
inline constexpr float kBandwidthRefused = -1.0f;
inline constexpr uint64_t kBandwidthMinKib = 1;
inline constexpr uint64_t kBandwidthMaxKib = 1u << 20;
// More threads than the largest machines have processors measure the
// scheduler, not memory, and a count from the block could ask for millions.
inline constexpr int32_t kBandwidthMaxThreads = 4096;
inline constexpr uint64_t kBandwidthPatternWords = 64;
inline constexpr uint64_t kBandwidthNoTarget = 999'999'999;
inline constexpr int64_t kBandwidthCalibrationMs = 3000;
inline constexpr uint32_t kBandwidthCalibrationStepMs = 500;

struct BandwidthThreadState {
    void* buffer = nullptr;
    uint64_t blocks = 0;
    uint64_t reps = 0;
    std::atomic<uint64_t> passes{0};
    const uint64_t* patternTable = nullptr;
    uint64_t patternPeriod = kBandwidthPatternWords;
    int64_t endTime = 0;
};

// Process-wide control values of the running measurement.
extern std::atomic<bool> bandwidthGo;
extern std::atomic<bool> bandwidthStop;
extern std::atomic<uint64_t> bandwidthTargetPasses;

// Blocks and repetitions for s KiB and t threads. Refused for per-thread
// buffers with more threads than blocks, and for s outside 1 KiB .. 1 GiB
// or t outside 1 .. kBandwidthMaxThreads.
struct BandwidthPlan {
    bool refused = true;
    uint64_t blocks = 0;       // per thread
    uint64_t reps = 0;
    uint64_t passBytes = 0;    // one pass of one thread
    uint64_t bufferBytes = 0;  // one buffer, before any large-page rounding
};
BandwidthPlan PlanBandwidth(uint64_t sizeKib, int32_t threads, bool sharedBuffer);

// Passes every reader makes, from the most passes seen after calibration.
constexpr uint64_t BandwidthTarget(uint64_t mostPasses) {
    return mostPasses < 30 ? mostPasses + 3 : mostPasses + mostPasses / 10;
}

// GB/s from all passes and the longest thread time in microseconds.
float BandwidthRate(int32_t totalPasses, uint64_t reps, uint64_t blocks, int32_t longestUs);

// The console line, without its line end.
std::string BandwidthLine(uint64_t sizeKib, int32_t direction, float rate);

// Thread bodies.
void BandwidthReadThread(BandwidthThreadState& s);
void BandwidthWriteThread(BandwidthThreadState& s);
void BandwidthWriteNtThread(BandwidthThreadState& s);

// What one measurement did, for the line and for tests.
struct BandwidthRun {
    float rate = kBandwidthRefused;
    uint64_t target = 0;
    bool largePages = false;            // every buffer came in large pages
    std::vector<uint64_t> passes;       // per thread, in start order
};
BandwidthRun RunBandwidth(bool largePages, int32_t direction, uint64_t sizeKib, int32_t threads, bool nonTemporal,
                          bool sharedBuffer);

// The measurement of a suite entry: the rate in GB/s, printed as one line,
// or -1.0 (nothing printed) when refused or when its memory or threads
// cannot be had. Throws nothing.
float MeasureBandwidth(bool largePages, int32_t direction, uint64_t sizeKib, int32_t threads, bool nonTemporal,
                       bool sharedBuffer);

}  // namespace vrax
