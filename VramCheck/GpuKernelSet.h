// gpuKernelSet: one test unit's OpenCL program with its twelve kernels, and
// the launchers that set a kernel's arguments and enqueue it on the unit's
// queue.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "OpenCl.h"

namespace vrax {

inline constexpr int kExitOpenClObject = 1;
inline constexpr int kExitProgramBuild = 2;

// One kernel argument: a value of `size` bytes, or local memory of `size`
// bytes when value is null.
struct KernelArg {
    size_t size;
    const void* value;
};

// Ends the process with 1 when status is not 0.
void checkCl(cl_int status);

class gpuKernelSet {
public:
    // Builds the program and creates the kernels; ends the process with 1
    // when the program or a kernel cannot be created, with 2 when the
    // program does not build.
    gpuKernelSet(cl_context context, cl_device_id device, cl_command_queue queue);
    ~gpuKernelSet();
    gpuKernelSet(const gpuKernelSet&) = delete;
    gpuKernelSet& operator=(const gpuKernelSet&) = delete;

    static constexpr uint32_t kFailedSum = 0xFFFFFFFFu;
    // A work-group covers at most 2^23 words, so it never counts this many.
    static constexpr uint32_t kNotCounted = 0xFFFFFFFFu;
    // The status of a Check launch that did not write every count.
    static constexpr cl_int kCheckDidNotRun = CL_EXEC_STATUS_ERROR_FOR_EVENTS_IN_WAIT_LIST;

    // Sets the arguments in index order and enqueues `kernel` over
    // groupCount groups of groupSize items, with an event when `event` is
    // given. Returns the first failing status, or the enqueue's.
    cl_int launch(cl_kernel kernel, uint32_t groupCount, uint32_t groupSize, const KernelArg* args, size_t count,
                  cl_event* event);
    cl_int launch(cl_kernel kernel, uint32_t groupCount, uint32_t groupSize, std::initializer_list<KernelArg> args,
                  cl_event* event) {
        return launch(kernel, groupCount, groupSize, args.begin(), args.size(), event);
    }

    cl_event launchWriteConstant(uint32_t groupCount, uint32_t groupSize, cl_mem buffer, uint32_t wordsPerItem,
                                 uint32_t value, cl_int& status);

    // The Check launchers: clear the counts, launch, then a blocking read of
    // groupCount counts into hostCounts; the sum, or kFailedSum with a
    // non-zero status (kCheckDidNotRun when a count was not written).
    uint32_t launchCheckConstant(uint32_t groupCount, uint32_t groupSize, cl_mem buffer, uint32_t wordsPerItem,
                                 uint32_t value, cl_mem counts, uint32_t* hostCounts, cl_int& status);
    uint32_t launchCheckConstantPair(uint32_t groupCount, uint32_t groupSize, cl_mem buffer, uint32_t wordsPerItem,
                                     uint32_t a, uint32_t b, cl_mem counts, uint32_t* hostCounts, cl_int& status);
    uint32_t launchCheckWalking32B(uint32_t groupCount, uint32_t groupSize, cl_mem buffer, uint32_t wordsPerItem,
                                   uint32_t flag, uint32_t bit, cl_mem counts, uint32_t* hostCounts, cl_int& status);
    uint32_t launchCheckRandomBlocks(uint32_t groupCount, uint32_t groupSize, cl_mem buffer, uint32_t wordsPerItem,
                                     uint32_t seed, cl_mem counts, uint32_t* hostCounts, cl_int& status);
    uint32_t launchCheckModuloPair(uint32_t groupCount, uint32_t groupSize, cl_mem buffer, uint32_t wordsPerItem,
                                   uint32_t offset, uint32_t x, cl_mem counts, uint32_t* hostCounts,
                                   cl_int& status);

    cl_context context = nullptr;
    cl_device_id device = nullptr;
    cl_command_queue queue = nullptr;
    cl_program program = nullptr;
    cl_kernel WriteConstant = nullptr;
    cl_kernel CheckConstant = nullptr;
    cl_kernel ShortLcg = nullptr;
    cl_kernel ShortLcgShared = nullptr;
    cl_kernel WriteConstantPair = nullptr;
    cl_kernel CheckConstantPair = nullptr;
    cl_kernel WriteWalking32B = nullptr;
    cl_kernel CheckWalking32B = nullptr;
    cl_kernel WriteRandomBlocks = nullptr;
    cl_kernel CheckRandomBlocks = nullptr;
    cl_kernel WriteModuloPair = nullptr;
    cl_kernel CheckModuloPair = nullptr;

private:
    uint32_t readCounts(uint32_t groupCount, cl_mem counts, uint32_t* hostCounts, cl_int& status);
    uint32_t check(cl_kernel kernel, uint32_t groupCount, uint32_t groupSize, std::initializer_list<KernelArg> args,
                   cl_mem counts, uint32_t* hostCounts, cl_int& status);
};

// The sum of n counts, wrapping at 2^32.
uint32_t SumCounts(const uint32_t* counts, uint32_t n);

}  // namespace vrax
