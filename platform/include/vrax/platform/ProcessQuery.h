// Liveness of another process by id, with the meaning of a limited-rights
// query that reads "still running": anything that cannot be asked counts
// as not running.
#pragma once

#include <cstdint>

namespace vrax::platform {

bool IsProcessRunning(uint32_t pid);

}  // namespace vrax::platform
