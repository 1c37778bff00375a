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

MemFigures ReadMemFigures(const ControllerBlock& block) {
    MemFigures f;
    f.stressCycles = block.Get(MemSharedBlock::kStressCycles);
    f.stressErrors = block.Get(MemSharedBlock::kStressErrors);
    f.poolMb = block.GetSigned(MemSharedBlock::kPoolMb);
    f.suiteEntriesDone = block.Get(MemSharedBlock::kSuiteEntriesDone);
    f.exitCode = block.ExitCodeField(kMemEngine.statusOffset);
    f.score = block.ScoreField(kMemEngine.statusOffset);
    return f;
}

}  // namespace vraxctl
