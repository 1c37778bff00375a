// What the CPU engine's process tests ask of the system beside the platform
// layer, one implementation per system (HostTestPlatformPosix.cpp,
// HostTestPlatformWin32.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace host_test {

// The logical processors the system runs.
long ProcessorCount();

// Processor time in seconds of every idle-priority thread of a process (the
// torture workers), by thread id.
std::map<int64_t, double> IdleThreadSeconds(int64_t pid);

// How many threads a process has.
size_t ThreadCount(int64_t pid);

}  // namespace host_test
