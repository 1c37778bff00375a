// What each system's half of the layer supplies to the code in common/.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vrax::platform::native {

// A resource the executable carries besides any registered table.
bool FindExecutableResource(uint16_t id, const unsigned char** data, size_t* size);

// Blocks the calling thread for good.
[[noreturn]] void ParkThread();

// Ends the process at once with the code: no exit handlers, no detach code.
[[noreturn]] void TerminateNow(int32_t code);

}  // namespace vrax::platform::native
