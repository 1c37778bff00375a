// Physical-memory status and committed page allocations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vrax::platform {

// Physical memory the system can give to new allocations now, in bytes;
// nullopt when the figure cannot be read.
std::optional<uint64_t> AvailablePhysicalBytes();

// Committed read-write pages of `bytes` (rounded up to whole pages), aligned
// to the allocation granularity, zero when first read and not touched here.
// nullptr when the system refuses.
void* CommitPages(size_t bytes);
// Releases what CommitPages returned for the same size.
void ReleasePages(void* base, size_t bytes);

}  // namespace vrax::platform
