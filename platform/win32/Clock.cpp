#include "vrax/platform/Clock.h"

#include <windows.h>

#include "vrax/platform/win32/Rules.h"

namespace vrax::platform {

namespace win32 {

int64_t FileTimeToUnixMs(uint64_t fileTime) {
    constexpr uint64_t kUnixEpochInFileTime = 116444736000000000ULL;
    return (static_cast<int64_t>(fileTime) - static_cast<int64_t>(kUnixEpochInFileTime)) / 10000;
}

int64_t CounterToNs(int64_t counter, int64_t frequency) {
    if (frequency <= 0) return 0;
    return counter / frequency * 1000000000 + counter % frequency * 1000000000 / frequency;
}

}  // namespace win32

int64_t SystemTimeMs() {
    FILETIME ft{};
    GetSystemTimeAsFileTime(&ft);
    return win32::FileTimeToUnixMs(static_cast<uint64_t>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime);
}

int64_t MonotonicNs() {
    static const int64_t frequency = [] {
        LARGE_INTEGER f{};
        QueryPerformanceFrequency(&f);
        return static_cast<int64_t>(f.QuadPart);
    }();
    LARGE_INTEGER c{};
    QueryPerformanceCounter(&c);
    return win32::CounterToNs(c.QuadPart, frequency);
}

uint32_t TickCountMs() { return GetTickCount(); }

void SleepMs(uint32_t ms) {
    // Sleep may end up to a clock tick early; the caller was promised at
    // least `ms`. INFINITE is never passed on: it would never return.
    const int64_t end = MonotonicNs() + static_cast<int64_t>(ms) * 1000000;
    for (;;) {
        const int64_t left = end - MonotonicNs();
        if (left <= 0) return;
        const int64_t step = (left + 999999) / 1000000;
        Sleep(static_cast<DWORD>(step < INFINITE ? step : INFINITE - 1));
    }
}

}  // namespace vrax::platform
