// How a test reaches the test layer: through OpenCL itself, as platform-info
// queries with names no platform uses. A Windows test under Wine cannot call
// into the Linux layer, but its OpenCL calls arrive there unchanged.
#pragma once

#include <CL/cl.h>

namespace vramlayer {

// value: the configuration spec, NUL-terminated (read, not written).
inline constexpr cl_platform_info kConfigure = 0x7F5A0001;
// value: a kernel name, NUL-terminated, in a buffer of at least 8 bytes;
// its first 8 bytes receive how often that kernel was launched.
inline constexpr cl_platform_info kLaunches = 0x7F5A0002;
// value: 8 bytes that receive how many faults fired.
inline constexpr cl_platform_info kFired = 0x7F5A0003;

}  // namespace vramlayer
