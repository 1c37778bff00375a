// The GPU 3D engine's entry.
#pragma once

namespace vrax {

// Entry codes returned before the render loop runs, and after a quit.
inline constexpr int kGpuExitSplitFailed = 2;
inline constexpr int kGpuExitWrongArguments = 3;
inline constexpr int kGpuExitNegativeId = 4;
inline constexpr int kGpuExitDeviceFailed = 8;
inline constexpr int kGpuExitSceneFailed = 9;
inline constexpr int kGpuExitQuit = 10;

// Reads its argument from the process's own command line.
int RunGpuEngine();

}  // namespace vrax
