// MemSharedBlock: the controller's block "VRAXMEMTESTShMem<id>", 3,976 bytes,
// little-endian, every field an 8-byte slot. Offsets in bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "HostProtocol.h"

namespace vrax {

// One suite measurement, 48 bytes; offsets within the entry.
struct SuiteEntry {
    static constexpr size_t kKind = 0x00;
    static constexpr size_t kReserved = 0x08;
    static constexpr size_t kSizeKib = 0x10;
    static constexpr size_t kPerLine = 0x18;
    static constexpr size_t kNonTemporal = 0x20;
    static constexpr size_t kSharedBuffer = 0x28;
    static constexpr size_t kBytes = 48;
};

struct MemSharedBlock {
    static constexpr size_t kBytes = 3976;

    // Controller-written: SharedBlockHeader, then the settings.
    static constexpr size_t kThreadCount = 0x020;
    static constexpr size_t kCpuCount = 0x028;
    static constexpr size_t kMbPerThread = 0x030;
    static constexpr size_t kUseAvx = 0x038;
    static constexpr size_t kBenchmarkType = 0x040;
    static constexpr size_t kSuiteEntryCount = 0x048;
    static constexpr size_t kSuiteEntries = 0x050;
    static constexpr size_t kSuiteEntryLimit = 32;
    static constexpr size_t kControllerWrittenEnd = 0x650;

    // Engine-written: SharedBlockStatus, then the results.
    static constexpr size_t kStatus = 0x650;
    static constexpr size_t kResultsBegin = 0xE68;
    static constexpr size_t kStressCycles = 0xE68;
    static constexpr size_t kStressErrors = 0xE70;
    static constexpr size_t kPoolMb = 0xE78;
    static constexpr size_t kSuiteEntriesDone = 0xE80;
    static constexpr size_t kSuiteResults = 0xE88;  // i64[32]

    static constexpr size_t SuiteField(size_t entry, size_t field) {
        return kSuiteEntries + SuiteEntry::kBytes * entry + field;
    }
    static constexpr size_t SuiteResult(size_t entry) { return kSuiteResults + 8 * entry; }
};

// A setting read as the signed 32-bit number of its low half (thread and
// processor counts, MiB per thread, benchmark type); the high half is ignored.
constexpr int32_t LowSigned32(uint64_t slot) { return static_cast<int32_t>(static_cast<uint32_t>(slot)); }

static_assert(MemSharedBlock::kSuiteEntries + SuiteEntry::kBytes * MemSharedBlock::kSuiteEntryLimit ==
              MemSharedBlock::kControllerWrittenEnd);
static_assert(MemSharedBlock::kStatus == MemSharedBlock::kControllerWrittenEnd);
static_assert(MemSharedBlock::kStatus + SharedBlockStatus::kBytes == MemSharedBlock::kResultsBegin);
static_assert(MemSharedBlock::kSuiteResults + 8 * MemSharedBlock::kSuiteEntryLimit == MemSharedBlock::kBytes);

}  // namespace vrax
