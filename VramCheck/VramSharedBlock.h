// VramSharedBlock: the controller's block "VRAXVRAMCHECKShMem<id>" (16-bit
// name), 2152 bytes, little-endian, every field an 8-byte slot. Offsets in
// bytes.
#pragma once

#include <cstddef>

#include "HostProtocol.h"

namespace vrax {

struct VramSharedBlock {
    static constexpr size_t kBytes = 2152;

    // Controller-written: SharedBlockHeader, then the settings.
    static constexpr size_t kPlatformIndex = 32;
    static constexpr size_t kDeviceIndex = 40;
    static constexpr size_t kTestMb = 48;  // only the low 32 bits count
    static constexpr size_t kControllerWrittenEnd = 56;

    // Engine-written: SharedBlockStatus, then the results.
    static constexpr size_t kStatus = 56;
    static constexpr size_t kPassNumber = 2128;
    static constexpr size_t kVramErrors = 2136;
    static constexpr size_t kTestedMb = 2144;
};

static_assert(SharedBlockHeader::kBytes == VramSharedBlock::kPlatformIndex);
static_assert(VramSharedBlock::kStatus + SharedBlockStatus::kBytes == VramSharedBlock::kPassNumber);
static_assert(VramSharedBlock::kTestedMb + 8 == VramSharedBlock::kBytes);

}  // namespace vrax
