// The score run: every thread squares one small Mersenne number for ten
// seconds, all released together by the start gate; the score is the total
// of squarings / 100.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "WorkerPlacement.h"

namespace vrax {

inline constexpr uint32_t kScoreExponent = 83839;
inline constexpr uint32_t kScoreFftLength = 4096;
inline constexpr uint32_t kScoreDurationMs = 10000;
inline constexpr int32_t kMaxScoreWorkers = 1024;

struct ScoreJob {
    uint32_t workerIndex = 0;
    uint32_t workerTotal = 0;
    uint32_t scoreInstructionSet = 0;
    int64_t iterationCount = 0;
};

// Workers of a score run: 1 when `scoreSingleThread` is 1, else the low 32
// bits of `logicalCpuCount` as a signed count, held to 0 .. 1024.
int32_t ScoreThreadCount(uint64_t scoreSingleThread, uint64_t logicalCpuCount);

[[noreturn]] void RunScoreMode();
int32_t RunScoreThreads(int32_t threadCount, uint32_t instructionSet);
void ScoreMaster(ScoreJob& job);
void ScoreWorker(ScoreJob& job);
int32_t TimeLucasLehmer(int32_t workerIndex, const PriorityInfo& priorityInfo, uint32_t fftLength, uint32_t exponent,
                        uint32_t durationMs, uint32_t weakMask, int64_t& iterations);

// Feature bits a score instruction set clears (0 and unknown values: SSE2).
uint32_t ScoreWeakMask(uint32_t instructionSet);
// Total squarings / 100, truncated toward zero.
int64_t ScoreFromCounts(const std::vector<int64_t>& counts);
int64_t ScoreFromTotal(int64_t squarings);
// A squaring that ends `elapsedNs` after the start counts while its whole
// milliseconds do not exceed the duration.
bool SquaringCounts(int64_t elapsedNs, uint32_t durationMs);
// "VRAXCpu;" score + d ";" d in 32-bit signed arithmetic.
std::string ScoreRecordText(int32_t score, int32_t marker);

}  // namespace vrax
