// The controller's view of the memory engine: its block kind, settings and
// published figures.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "../VraxMemtest/MemSharedBlock.h"
#include "ControllerBlock.h"

namespace vraxctl {

inline constexpr EngineKind kMemEngine{"VraxMemtest", "VRAXMEMTESTShMem", vrax::MemSharedBlock::kBytes,
                                       vrax::MemSharedBlock::kStatus};

struct MemSettings {
    uint64_t threadCount = 1;
    uint64_t cpuCount = 1;
    uint64_t mbPerThread = 64;
    uint64_t useAvx = 0;
    uint64_t benchmarkType = 0;
};

// One suite measurement: kind 0 latency, 1 read, 2 write.
struct MemSuiteEntry {
    uint64_t kind = 0;
    uint64_t sizeKib = 0;
    uint64_t perLine = 0;
    uint64_t nonTemporal = 0;
    uint64_t sharedBuffer = 0;
};

struct MemFigures {
    uint64_t stressCycles = 0;
    uint64_t stressErrors = 0;
    int64_t poolMb = 0;
    uint64_t suiteEntriesDone = 0;
    int64_t exitCode = 0;
    uint64_t score = 0;
    std::array<int64_t, vrax::MemSharedBlock::kSuiteEntryLimit> suiteResults{};  // results x 100
};

void WriteMemSettings(ControllerBlock& block, const MemSettings& settings);
// The entries (at most 32 are written) and `suiteEntryCount`, which is the
// list's length unless `count` gives another.
void WriteMemSuite(ControllerBlock& block, const std::vector<MemSuiteEntry>& entries, int64_t count = -1);
MemFigures ReadMemFigures(const ControllerBlock& block);

}  // namespace vraxctl
