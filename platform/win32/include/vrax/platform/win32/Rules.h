// The decisions of the Win32 layer as pure functions, so that answers this
// machine cannot give (several processor groups, a granted lock-memory
// privilege) can be fed in by a test.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "vrax/platform/Affinity.h"

namespace vrax::platform::win32 {

// Windows reports a group's active processors as a mask that may have
// holes. The layer's masks count active processors instead: bit k names the
// group's k-th active processor, so that workers numbered by running totals
// of the active counts land on processors that exist.
//
// The processors of `active` that `ordinals` names; bits past the active
// count name none.
uint64_t ProcessorsOfOrdinals(uint64_t ordinals, uint64_t active);
// The other way: the ordinals of the active processors `processors` holds.
uint64_t OrdinalsOfProcessors(uint64_t processors, uint64_t active);
// The affinity to set for `ordinals` in `group`, given every group's active
// mask; a zero mask means there is nothing to set.
GroupAffinity AffinityForGroup(uint16_t group, uint64_t ordinals, std::span<const uint64_t> activeMasks);

// Whether AdjustTokenPrivileges granted the privilege: the call returns TRUE
// even when it assigned nothing, and says so only through the last error.
bool PrivilegeGranted(bool adjustReturned, uint32_t lastErrorAfterAdjust);

// One argument quoted so that CommandLineToArgvW and the C run-time give it
// back unchanged.
std::wstring QuoteArgument(const std::wstring& arg);
// The command line of a program started by path: the path in quotes (a
// path holds no quote), then each argument quoted.
std::wstring BuildCommandLine(const std::wstring& path, const std::vector<std::wstring>& args);

// FILETIME ticks (100 ns since 1601-01-01 UTC) as milliseconds since 1970.
int64_t FileTimeToUnixMs(uint64_t fileTime);
// Performance-counter ticks at `frequency` per second as nanoseconds,
// without overflowing for counters of many days.
int64_t CounterToNs(int64_t counter, int64_t frequency);

// The call that shows a message box (MessageBoxW's shape: owner, text,
// title, style; 0 = failed). Tests put their own in place of the real one.
using MessageBoxCall = int (*)(void* owner, const wchar_t* text, const wchar_t* title, unsigned style);
MessageBoxCall SetMessageBoxCall(MessageBoxCall call);

}  // namespace vrax::platform::win32
