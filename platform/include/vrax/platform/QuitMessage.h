// The main thread's quit message: what ends a program's message loop.
#pragma once

namespace vrax::platform {

// Arranges that a termination request to the process (on POSIX SIGTERM or
// SIGINT) becomes a quit message that the main thread's loop takes.
// Call once, on the main thread, before the loop; false when refused.
bool InstallQuitMessage();

// Takes the next message without waiting: true when it is the quit
// message (which is then removed), false when the queue is empty.
bool PeekQuitMessage();

// Posts the quit message to the main thread's queue.
void PostQuitMessage();

}  // namespace vrax::platform
