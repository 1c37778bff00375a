// CpuSharedBlock: the controller's block "CPUVRAXShMem<id>", 35,000 bytes,
// little-endian, every field an 8-byte slot. Offsets in bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "HostProtocol.h"

namespace vrax {

struct CpuSharedBlock {
    static constexpr size_t kBytes = 35000;

    // Controller-written: SharedBlockHeader, then CpuSettings.
    static constexpr size_t kSettingsBegin = 32;
    static constexpr size_t kThreadCount = 32;
    static constexpr size_t kDataSet = 40;
    static constexpr size_t kInstructionSet = 48;
    static constexpr size_t kLoadKind = 56;
    static constexpr size_t kMemoryMode = 64;
    static constexpr size_t kAffinityMode = 72;
    static constexpr size_t kStartSlot = 80;
    static constexpr size_t kPhysicalCoreCount = 88;
    static constexpr size_t kLogicalCpuCount = 96;
    static constexpr size_t kCoreCycling = 104;
    static constexpr size_t kCoreCyclingPeriodMs = 112;
    static constexpr size_t kScoreSingleThread = 120;
    static constexpr size_t kScoreInstructionSet = 128;
    static constexpr size_t kCoreWorkerCounts = 136;  // i64[2048]
    static constexpr size_t kCoreWorkerCountEntries = 2048;
    static constexpr size_t kControllerWrittenEnd = 16520;

    // Engine-written: SharedBlockStatus, then the results.
    static constexpr size_t kStatus = 16520;
    static constexpr size_t kResultsBegin = 18592;
    static constexpr size_t kCurrentSlot = 18592;
    static constexpr size_t kTotalIterations = 18600;
    static constexpr size_t kCpuErrorCounts = 18608;  // u64[2048]
    static constexpr size_t kCpuErrorCountEntries = 2048;
    static constexpr size_t kMemoryMb = 34992;

    static constexpr size_t CoreWorkerCount(size_t core) { return kCoreWorkerCounts + 8 * core; }
    static constexpr size_t CpuErrorCount(size_t cpu) { return kCpuErrorCounts + 8 * cpu; }
};

static_assert(CpuSharedBlock::kCoreWorkerCounts + 8 * CpuSharedBlock::kCoreWorkerCountEntries ==
              CpuSharedBlock::kControllerWrittenEnd);
static_assert(CpuSharedBlock::kStatus + SharedBlockStatus::kBytes == CpuSharedBlock::kResultsBegin);
static_assert(CpuSharedBlock::kCpuErrorCounts + 8 * CpuSharedBlock::kCpuErrorCountEntries ==
              CpuSharedBlock::kMemoryMb);
static_assert(CpuSharedBlock::kMemoryMb + 8 == CpuSharedBlock::kBytes);

}  // namespace vrax
