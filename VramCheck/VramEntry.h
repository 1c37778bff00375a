#pragma once

namespace vrax {

// Start-up codes of the GPU memory engine (the others come from the host).
inline constexpr int kExitWrongArguments = 333;
inline constexpr int kExitNoLoader = 20;
inline constexpr int kExitNoBlock = 1;
inline constexpr int kExitPlatformIndex = 3;
inline constexpr int kExitPlatformCount = 4;
inline constexpr int kExitPlatformMemory = 5;
inline constexpr int kExitPlatformList = 6;
inline constexpr int kExitPlatformIndexChanged = 7;
inline constexpr int kExitDeviceMemory = 8;
inline constexpr int kExitDeviceList = 9;
// A standard exception (no memory) on the main thread or the watcher.
inline constexpr int kExitException = 1;

inline constexpr const char* kNoLoaderMessage = "could not load the dynamic library";

// The program entry: reads the process's own command line; returns a
// start-up code, or never returns once the passes run.
int VramCheckMain();

}  // namespace vrax
