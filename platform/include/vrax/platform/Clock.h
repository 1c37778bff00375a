// Clocks and sleeping.
#pragma once

#include <cstdint>

namespace vrax::platform {

// Wall clock: milliseconds since 1970-01-01 UTC.
int64_t SystemTimeMs();
// Monotonic clock in nanoseconds (the performance counter at 10^9 Hz).
int64_t MonotonicNs();
// Monotonic milliseconds truncated to 32 bits (wraps like a tick count).
uint32_t TickCountMs();
// Sleeps at least `ms` milliseconds, resuming after signals.
void SleepMs(uint32_t ms);

}  // namespace vrax::platform
