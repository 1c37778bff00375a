// gpuTestBlock: one test unit, a buffer of video memory with its own queue,
// kernel set and error counts, and the write-and-check tests run over it.
#pragma once

#include <cstdint>
#include <memory>

#include "GpuKernelSet.h"
#include "OpenCl.h"

namespace vrax {

inline constexpr cl_int kWaitFailed = -30;  // CL_INVALID_VALUE
inline constexpr uint32_t kWaitLimitMs = 15000;

// Waits for a command by polling its event every millisecond; 0 when it has
// ended (normally or not), the status of a failed query, or kWaitFailed
// without an event or after kWaitLimitMs. The event is released in every
// case.
cl_int waitEvent(cl_event event, cl_command_queue queue);

class gpuTestBlock {
public:
    gpuTestBlock(cl_context context, cl_device_id device);
    virtual ~gpuTestBlock();
    gpuTestBlock(const gpuTestBlock&) = delete;
    gpuTestBlock& operator=(const gpuTestBlock&) = delete;

    // The MiB allocated (an odd request raised by 1), or 0.
    uint32_t allocateBuffers(uint32_t mb);

    bool fillConstant(uint32_t value);

    bool testConstant(uint32_t value, uint32_t& errors);
    bool testShortLcg(uint32_t p, uint32_t& errors);
    bool testShortLcgShared(uint32_t p, uint32_t& errors);
    bool testConstantPair(bool flag, uint32_t bit, uint32_t& errors);
    bool testWalking32B(bool flag, uint32_t bit, uint32_t& errors);
    bool testRandomBlocks(uint32_t seed, uint32_t& errors);
    bool testModuloPair(uint32_t offset, uint32_t value, uint32_t& errors);

    // The two words that testConstantPair writes.
    static void constantPairWords(bool flag, uint32_t bit, uint32_t& a, uint32_t& b);

    cl_context context = nullptr;
    cl_device_id device = nullptr;
    cl_command_queue queue = nullptr;
    std::unique_ptr<gpuKernelSet> kernels;
    uint32_t groupCount = 32;
    uint32_t groupSize = 512;
    uint32_t wordsPer2Mb = 1;
    uint32_t wordsPerItem = 0;
    uint32_t sizeMb = 0;
    uint32_t shortLcgArg = 1024;
    cl_mem testBuffer = nullptr;
    cl_mem errorCounts = nullptr;
    bool buffersReady = false;
    std::unique_ptr<uint32_t[]> hostCounts;

private:
    static constexpr size_t kMaxWriteArgs = 7;
    void releaseBuffers();
    // Enqueues a write kernel over testBuffer and waits for it.
    bool write(cl_kernel kernel, std::initializer_list<KernelArg> extra);
    bool shortLcg(cl_kernel kernel, uint32_t p, bool shared, uint32_t& errors);
};

}  // namespace vrax
