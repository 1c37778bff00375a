// Large pages: the right to use them and committed large-page allocations.
#pragma once

#include <cstddef>

namespace vrax::platform {

// Asks for the right to allocate large pages for this process. True when the
// process holds it and the system has large pages to give (on Linux: it may
// lock memory and huge pages are configured).
bool EnableLockMemoryRight();

// The smallest large page the system allocates, in bytes; 0 when there is none.
size_t LargePageMinimum();

// Committed read-write large pages of `bytes`, a multiple of
// LargePageMinimum(); nullptr when the system refuses (no right, no free
// large pages, a size that is not a multiple).
void* CommitLargePages(size_t bytes);
// Releases what CommitLargePages returned for the same size.
void ReleaseLargePages(void* base, size_t bytes);

}  // namespace vrax::platform
