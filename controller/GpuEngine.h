// The controller's view of the GPU 3D engine: its block, its settings and
// what it publishes.
#pragma once

#include <cstdint>

#include "../VRAXGPU/GpuSharedBlock.h"
#include "ControllerBlock.h"

namespace vraxctl {

inline constexpr EngineKind kGpuEngine{"VRAXGPU", "VRAXGPU3DShMem", vrax::GpuSharedBlock::kBytes,
                                       vrax::GpuSharedBlock::kStatus};

struct GpuSettings {
    uint32_t adapterDeviceId = 0;
    uint32_t adapterLuidLow = 0;
    int32_t adapterLuidHigh = 0;
    uint64_t renderMode = 0;  // 0 animated, 1 artefact check, other static
    int32_t shaderLevel = 0;
    int32_t loadPercent = 0;
};

struct GpuProgress {
    uint64_t firstFpsX100 = 0;
    uint64_t latestFpsX100 = 0;
    int64_t differingPixelCount = 0;
};

void WriteGpuSettings(ControllerBlock& block, const GpuSettings& settings);
// The render mode may change while the engine runs.
void SetGpuRenderMode(ControllerBlock& block, uint64_t renderMode);
GpuProgress ReadGpuProgress(const ControllerBlock& block);

}  // namespace vraxctl
