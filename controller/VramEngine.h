// The controller's view of the GPU memory engine: its block and its
// settings and results.
#pragma once

#include <cstdint>

#include "../VramCheck/VramSharedBlock.h"
#include "ControllerBlock.h"

namespace vraxctl {

inline constexpr EngineKind kVramEngine{"VramCheck", "VRAXVRAMCHECKShMem", vrax::VramSharedBlock::kBytes,
                                        vrax::VramSharedBlock::kStatus};

struct VramSettings {
    uint64_t platformIndex = 0;
    uint64_t deviceIndex = 0;
    uint64_t testMb = 0;
};

struct VramProgress {
    uint64_t passNumber = 0;
    uint64_t vramErrors = 0;
    uint64_t testedMb = 0;
};

void WriteVramSettings(ControllerBlock& block, const VramSettings& settings);
VramProgress ReadVramProgress(const ControllerBlock& block);

}  // namespace vraxctl
