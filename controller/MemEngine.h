// The controller's view of the memory engine: its block kind, settings and
// published figures.
#pragma once

#include <cstdint>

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

struct MemFigures {
    uint64_t stressCycles = 0;
    uint64_t stressErrors = 0;
    int64_t poolMb = 0;
    uint64_t suiteEntriesDone = 0;
    int64_t exitCode = 0;
    uint64_t score = 0;
};

void WriteMemSettings(ControllerBlock& block, const MemSettings& settings);
MemFigures ReadMemFigures(const ControllerBlock& block);

}  // namespace vraxctl
