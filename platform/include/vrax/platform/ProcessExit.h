// Ending the whole process from any thread.
#pragma once

#include <cstdint>

namespace vrax::platform {

// Flushes the standard streams and ends the process with `code` without
// running static destructors or exit handlers: other threads may still be
// using statics (the kit's tables, a driver). The first caller wins; any
// thread that calls it afterwards never returns and never races the end.
[[noreturn]] void EndProcess(int32_t code);

}  // namespace vrax::platform
