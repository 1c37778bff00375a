// The bandwidth and latency suite: the controller's entries in order, one
// measurement at a time, each result published as it comes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vrax {

struct MemTestContext;

struct PageOptions {
    bool latencyLargePages = false;
    bool bandwidthLargePages = false;
};

inline constexpr uint64_t kSuiteLatency = 0;
inline constexpr uint64_t kSuiteBandwidthRead = 1;
inline constexpr uint64_t kSuiteBandwidthWrite = 2;
// An entry of no known kind measures nothing and stores the refusal's value.
inline constexpr float kSuiteUnknownKindResult = -1.0f;

// Latency buffers always in normal pages; bandwidth buffers in large pages
// when the right to lock memory could be had.
PageOptions& EnableLockMemoryPrivilege(PageOptions& options);

// A result as its slot holds it: times 100 in single precision, truncated.
// A value that is no number or lies beyond the slot's range (which no
// measurement gives) is stored as a refusal rather than converted.
inline constexpr int64_t kSuiteRefusedSlot = -100;
constexpr int64_t SuiteSlotValue(float result) {
    const float scaled = result * 100.0f;
    if (!(scaled >= -0x1p63f && scaled < 0x1p63f)) return kSuiteRefusedSlot;
    return static_cast<int64_t>(scaled);
}

// The measurements the runner calls; tests replace them.
struct SuiteMeasurements {
    std::function<float(uint64_t sizeKib, bool perLine)> latency;
    std::function<float(bool largePages, int32_t direction, uint64_t sizeKib, int32_t threads, bool nonTemporal,
                        bool sharedBuffer)>
        bandwidth;
};
SuiteMeasurements PlatformSuiteMeasurements();

// Runs at most the block's 32 entries (a larger count stops after them).
// A measurement that throws counts as refused, and the suite goes on.
void RunSuiteEntries(MemTestContext& ctx, const PageOptions& options, const SuiteMeasurements& measure);

std::string SuiteRecordText(uint64_t marker);

// The whole suite: entries, then the record with score 0 posted.
void RunSuite(const PageOptions& options);

}  // namespace vrax
