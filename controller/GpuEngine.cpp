#include "GpuEngine.h"

namespace vraxctl {

using vrax::GpuSharedBlock;

void WriteGpuSettings(ControllerBlock& block, const GpuSettings& s) {
    block.Set(GpuSharedBlock::kAdapterDeviceId, s.adapterDeviceId);
    block.Set(GpuSharedBlock::kAdapterLuidLow, s.adapterLuidLow);
    block.Set(GpuSharedBlock::kAdapterLuidHigh, static_cast<uint32_t>(s.adapterLuidHigh));
    block.Set(GpuSharedBlock::kRenderMode, s.renderMode);
    block.Set(GpuSharedBlock::kShaderLevel, static_cast<uint32_t>(s.shaderLevel));
    block.Set(GpuSharedBlock::kLoadPercent, static_cast<uint32_t>(s.loadPercent));
}

void SetGpuRenderMode(ControllerBlock& block, uint64_t renderMode) {
    block.Set(GpuSharedBlock::kRenderMode, renderMode);
}

GpuProgress ReadGpuProgress(const ControllerBlock& block) {
    GpuProgress p;
    p.firstFpsX100 = block.Get(GpuSharedBlock::kFirstFpsX100);
    p.latestFpsX100 = block.Get(GpuSharedBlock::kLatestFpsX100);
    p.differingPixelCount = block.GetSigned(GpuSharedBlock::kDifferingPixelCount);
    return p;
}

}  // namespace vraxctl
