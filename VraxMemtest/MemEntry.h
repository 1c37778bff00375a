#pragma once

#include <string>
#include <vector>

namespace vrax {

inline constexpr int kMemExitWrongArguments = 333;
inline constexpr int kMemExitSetupFailed = 33;
inline constexpr int kMemExitSuiteDone = 200;
inline constexpr int kMemExitBenchmarkDone = 300;
inline constexpr int kMemExitPostFailed = 500;

struct MemTestContext;

// The run the settings choose: the suite only for runKind 1 with
// benchmarkType 3, both whole slots; the benchmark for runKind 1 otherwise.
enum class MemRoad { Stress, Benchmark, Suite };
MemRoad ChooseMemRoad(const MemTestContext& ctx);

// The program entry over the split command line (program name first):
// argument check, context, block name, first synchronisation, watcher, then
// the road that the settings choose. Returns the exit code when it returns.
int VraxMemtestMain(const std::vector<std::u16string>& args);

}  // namespace vrax
