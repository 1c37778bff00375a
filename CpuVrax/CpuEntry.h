#pragma once

namespace vrax {

inline constexpr int kExitWrongArguments = -333;
inline constexpr int kExitNoBlock = -222;

// The program entry: argument check, context, block name, first
// synchronisation, watcher, memory figure, second synchronisation, then the
// run. Returns the process exit code when it returns at all.
int CpuVraxMain(int argc, char** argv);

struct CpuTestContext;
// Step 10: the torture master on a kit thread; returns 0 when it has ended.
int RunTortureTest(CpuTestContext& ctx);

}  // namespace vrax
