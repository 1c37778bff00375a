#include "MemEngine.h"

namespace vraxctl {

using vrax::MemSharedBlock;

void WriteMemSettings(ControllerBlock& block, const MemSettings& s) {
    block.Set(MemSharedBlock::kThreadCount, s.threadCount);
    block.Set(MemSharedBlock::kCpuCount, s.cpuCount);
    block.Set(MemSharedBlock::kMbPerThread, s.mbPerThread);
    block.Set(MemSharedBlock::kUseAvx, s.useAvx);
    block.Set(MemSharedBlock::kBenchmarkType, s.benchmarkType);
}

void WriteMemSuite(ControllerBlock& block, const std::vector<MemSuiteEntry>& entries, int64_t count) {
    for (size_t i = 0; i < entries.size() && i < MemSharedBlock::kSuiteEntryLimit; ++i) {
        const MemSuiteEntry& e = entries[i];
        block.Set(MemSharedBlock::SuiteField(i, vrax::SuiteEntry::kKind), e.kind);
        block.Set(MemSharedBlock::SuiteField(i, vrax::SuiteEntry::kSizeKib), e.sizeKib);
        block.Set(MemSharedBlock::SuiteField(i, vrax::SuiteEntry::kPerLine), e.perLine);
        block.Set(MemSharedBlock::SuiteField(i, vrax::SuiteEntry::kNonTemporal), e.nonTemporal);
        block.Set(MemSharedBlock::SuiteField(i, vrax::SuiteEntry::kSharedBuffer), e.sharedBuffer);
    }
    block.Set(MemSharedBlock::kSuiteEntryCount, count < 0 ? entries.size() : static_cast<uint64_t>(count));
}

MemFigures ReadMemFigures(const ControllerBlock& block) {
    MemFigures f;
    f.stressCycles = block.Get(MemSharedBlock::kStressCycles);
    f.stressErrors = block.Get(MemSharedBlock::kStressErrors);
    f.poolMb = block.GetSigned(MemSharedBlock::kPoolMb);
    f.suiteEntriesDone = block.Get(MemSharedBlock::kSuiteEntriesDone);
    f.exitCode = block.ExitCodeField(kMemEngine.statusOffset);
    f.score = block.ScoreField(kMemEngine.statusOffset);
    for (size_t i = 0; i < f.suiteResults.size(); ++i) f.suiteResults[i] = block.GetSigned(MemSharedBlock::SuiteResult(i));
    return f;
}

}  // namespace vraxctl
