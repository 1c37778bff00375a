// vramChecker: cuts the video memory to test into units and runs the
// thirteen-step pass over all of them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "GpuTestBlock.h"
#include "OpenCl.h"

namespace vrax {

inline constexpr uint32_t kStepCount = 13;
inline constexpr uint32_t kDrawsPerPass = 22;

// Chunk size when the device does not tell its largest allocation: the
// smallest largest allocation a full-profile device may have (128 MiB).
inline constexpr uint32_t kFallbackChunkMb = 128;

// The unit size in MiB for a device whose largest allocation is `bytes`.
uint32_t ChunkMbFor(uint64_t maxAllocBytes, uint32_t maxChunkMb);

class vramChecker {
public:
    // Takes a reference to the context, which it holds as its owner.
    vramChecker(cl_context context, cl_device_id device);
    virtual ~vramChecker();
    vramChecker(const vramChecker&) = delete;
    vramChecker& operator=(const vramChecker&) = delete;

    // MiB allocated, counting each unit's requested size.
    virtual uint32_t allocate(uint32_t mb);
    virtual void releaseAll();

    // The pass's error count.
    uint32_t runPass();
    // One step (1 to 13) over every unit; its draws included.
    uint32_t runStep(uint32_t step);

    std::vector<std::unique_ptr<gpuTestBlock>> units;
    cl_context context = nullptr;
    cl_device_id device = nullptr;
    uint32_t maxChunkMb = 1024;
    bool ownsContext = true;
    uint32_t chunkMb = 0;
};

}  // namespace vrax
