// GpuSharedBlock: the controller's block "VRAXGPU3DShMem<id>", 2,184 bytes,
// little-endian, every field an 8-byte slot. Offsets in bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "HostProtocol.h"

namespace vrax {

struct GpuSharedBlock {
    static constexpr size_t kBytes = 2184;

    // Controller-written: SharedBlockHeader, then the settings.
    static constexpr size_t kAdapterDeviceId = 32;
    static constexpr size_t kAdapterLuidLow = 40;
    static constexpr size_t kAdapterLuidHigh = 48;
    static constexpr size_t kReserved = 56;
    static constexpr size_t kRenderMode = 64;
    static constexpr size_t kShaderLevel = 72;
    static constexpr size_t kLoadPercent = 80;
    static constexpr size_t kControllerWrittenEnd = 88;

    // Engine-written: SharedBlockStatus, then the results.
    static constexpr size_t kStatus = 88;
    static constexpr size_t kResultsBegin = 2160;
    static constexpr size_t kFirstFpsX100 = 2160;
    static constexpr size_t kLatestFpsX100 = 2168;
    static constexpr size_t kDifferingPixelCount = 2176;
};

static_assert(GpuSharedBlock::kLoadPercent + 8 == GpuSharedBlock::kControllerWrittenEnd);
static_assert(GpuSharedBlock::kStatus + SharedBlockStatus::kBytes == GpuSharedBlock::kResultsBegin);
static_assert(GpuSharedBlock::kDifferingPixelCount + 8 == GpuSharedBlock::kBytes);

}  // namespace vrax
