// Liveness of another process by id: it runs when it exists and is neither
// a zombie nor dead, whoever owns it (a controller of another user counts
// as running even though we may not signal it).
#pragma once

#include <cstdint>

namespace vrax::platform {

bool IsProcessRunning(uint32_t pid);

}  // namespace vrax::platform
