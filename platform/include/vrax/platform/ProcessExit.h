// Ending the whole process from any thread.
#pragma once

#include <cstdint>

namespace vrax::platform {

// Makes the calling thread the one that ends the process, so that what it
// stores before the end (an exit code in a shared block) is not overwritten
// by another thread ending at the same time. Returns at once to the thread
// that holds the claim; any other thread that claims, or calls EndProcess,
// afterwards never returns.
void ClaimProcessEnd();

// Flushes the standard streams and ends the process with `code` without
// running static destructors or exit handlers: other threads may still be
// using statics (the kit's tables, a driver). The first caller (or the
// claiming thread) wins; any other thread that calls it afterwards never
// returns and never races the end.
[[noreturn]] void EndProcess(int32_t code);

}  // namespace vrax::platform
