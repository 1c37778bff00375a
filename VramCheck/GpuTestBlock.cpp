#include "GpuTestBlock.h"

#include <new>

#include "vrax/platform/Clock.h"

namespace vrax {

cl_int waitEvent(cl_event event, cl_command_queue queue) {
    if (event == nullptr) return kWaitFailed;
    const uint32_t start = platform::TickCountMs();
    ocl::Flush(queue);
    cl_int state = CL_QUEUED;
    cl_int status = ocl::GetEventInfo(event, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof state, &state, nullptr);
    while (status == CL_SUCCESS && state > CL_COMPLETE) {
        if (static_cast<uint32_t>(platform::TickCountMs() - start) > kWaitLimitMs) {
            status = kWaitFailed;
            break;
        }
        platform::SleepMs(1);
        status = ocl::GetEventInfo(event, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof state, &state, nullptr);
    }
    // The caller never uses the event again, so it is released on every
    // path; a command still running goes on without it.
    ocl::ReleaseEvent(event);
    return status;
}

gpuTestBlock::gpuTestBlock(cl_context context_, cl_device_id device_) : context(context_), device(device_) {
    cl_int status = CL_SUCCESS;
    queue = ocl::CreateCommandQueue(context, device, 0, &status);
    kernels = std::make_unique<gpuKernelSet>(context, device, queue);
    ocl::RetainContext(context);

    cl_device_type type = 0;
    if (ocl::GetDeviceInfo(device, CL_DEVICE_TYPE, sizeof type, &type, nullptr) == CL_SUCCESS &&
        type == CL_DEVICE_TYPE_GPU) {
        uint32_t smallest = 0xFFFFFFFFu;
        for (cl_kernel k : {kernels->WriteConstant, kernels->CheckConstant, kernels->ShortLcg,
                            kernels->ShortLcgShared, kernels->WriteConstantPair, kernels->CheckConstantPair,
                            kernels->WriteWalking32B, kernels->CheckWalking32B, kernels->WriteRandomBlocks,
                            kernels->CheckRandomBlocks, kernels->WriteModuloPair, kernels->CheckModuloPair}) {
            size_t size = 0;
            // A size that cannot be read, or reads 0, tells nothing.
            if (ocl::GetKernelWorkGroupInfo(k, device, CL_KERNEL_WORK_GROUP_SIZE, sizeof size, &size, nullptr) !=
                    CL_SUCCESS ||
                size == 0)
                continue;
            const uint32_t s = static_cast<uint32_t>(size);
            if (s != 0 && s < smallest) smallest = s;
        }
        if (smallest != 0xFFFFFFFFu) groupSize = smallest;
    }
    // In 64 bits: a reported size whose 32-bit product wraps to 0 would divide by zero.
    wordsPer2Mb = static_cast<uint32_t>(0x80000u / (uint64_t{groupSize} * groupCount));
}

gpuTestBlock::~gpuTestBlock() {
    releaseBuffers();
    if (queue != nullptr) ocl::ReleaseCommandQueue(queue);
    ocl::ReleaseContext(context);
    kernels.reset();
}

void gpuTestBlock::releaseBuffers() {
    if (errorCounts != nullptr) ocl::ReleaseMemObject(errorCounts);
    if (testBuffer != nullptr) ocl::ReleaseMemObject(testBuffer);
    errorCounts = nullptr;
    testBuffer = nullptr;
    hostCounts.reset();
    buffersReady = false;
}

uint32_t gpuTestBlock::allocateBuffers(uint32_t mb) {
    if (buffersReady) releaseBuffers();
    if (mb & 1) ++mb;
    sizeMb = mb;
    wordsPerItem = (mb / 2) * wordsPer2Mb;
    if (mb == 0) return 0;

    cl_int status = CL_SUCCESS;
    testBuffer = ocl::CreateBuffer(context, CL_MEM_READ_WRITE, size_t{mb} << 20, nullptr, &status);
    if (status != CL_SUCCESS || testBuffer == nullptr) {
        releaseBuffers();
        return 0;
    }
    cl_event fill = kernels->launchWriteConstant(groupCount, groupSize, testBuffer, wordsPerItem, 0, status);
    if (fill != nullptr) ocl::ReleaseEvent(fill);
    if (status != CL_SUCCESS) {
        releaseBuffers();
        return 0;
    }
    errorCounts = ocl::CreateBuffer(context, CL_MEM_READ_WRITE, size_t{groupCount} * 4, nullptr, &status);
    if (status != CL_SUCCESS || errorCounts == nullptr) {
        releaseBuffers();
        return 0;
    }
    fill = kernels->launchWriteConstant(1, 1, errorCounts, 1, 0, status);
    if (fill != nullptr) ocl::ReleaseEvent(fill);
    if (status != CL_SUCCESS) {
        releaseBuffers();
        return 0;
    }
    hostCounts.reset(new (std::nothrow) uint32_t[groupCount]());
    if (!hostCounts) {
        releaseBuffers();
        return 0;
    }
    buffersReady = true;
    return sizeMb;
}

bool gpuTestBlock::fillConstant(uint32_t value) {
    if (!buffersReady) return false;
    cl_int status = CL_SUCCESS;
    cl_event event = kernels->launchWriteConstant(groupCount, groupSize, testBuffer, wordsPerItem, value, status);
    if (status != CL_SUCCESS) return false;
    return waitEvent(event, queue) == CL_SUCCESS;
}

bool gpuTestBlock::write(cl_kernel kernel, std::initializer_list<KernelArg> extra) {
    // No allocation inside a pass: the write kernels take at most seven arguments.
    KernelArg args[kMaxWriteArgs] = {{sizeof(cl_mem), &testBuffer}, {4, &wordsPerItem}};
    if (extra.size() > kMaxWriteArgs - 2) return false;
    size_t count = 2;
    for (const KernelArg& a : extra) args[count++] = a;
    cl_event event = nullptr;
    cl_int status = CL_SUCCESS;
    status = kernels->launch(kernel, groupCount, groupSize, args, count, &event);
    if (status != CL_SUCCESS) {
        if (event != nullptr) ocl::ReleaseEvent(event);
        return false;
    }
    return waitEvent(event, queue) == CL_SUCCESS;
}

bool gpuTestBlock::testConstant(uint32_t value, uint32_t& errors) {
    if (!fillConstant(value)) return false;
    cl_int status = CL_SUCCESS;
    const uint32_t e1 = kernels->launchCheckConstant(groupCount, groupSize, testBuffer, wordsPerItem, value,
                                                     errorCounts, hostCounts.get(), status);
    if (status != CL_SUCCESS) return false;
    errors = e1;
    if (!fillConstant(~value)) return false;
    const uint32_t e2 = kernels->launchCheckConstant(groupCount, groupSize, testBuffer, wordsPerItem, ~value,
                                                     errorCounts, hostCounts.get(), status);
    if (status != CL_SUCCESS) return false;
    errors += e2;
    return true;
}

bool gpuTestBlock::shortLcg(cl_kernel kernel, uint32_t p, bool shared, uint32_t& errors) {
    if (!buffersReady) return false;
    const size_t local = size_t{groupSize} * 4;
    const bool written = shared ? write(kernel, {{4, &p}, {4, &shortLcgArg}, {local, nullptr}})
                                : write(kernel, {{4, &p}, {4, &shortLcgArg}});
    if (!written) return false;
    cl_int status = CL_SUCCESS;
    errors = kernels->launchCheckConstant(groupCount, groupSize, testBuffer, wordsPerItem, 0, errorCounts,
                                          hostCounts.get(), status);
    return status == CL_SUCCESS;
}

bool gpuTestBlock::testShortLcg(uint32_t p, uint32_t& errors) {
    return buffersReady && shortLcg(kernels->ShortLcg, p, false, errors);
}

bool gpuTestBlock::testShortLcgShared(uint32_t p, uint32_t& errors) {
    return buffersReady && shortLcg(kernels->ShortLcgShared, p, true, errors);
}

void gpuTestBlock::constantPairWords(bool flag, uint32_t bit, uint32_t& a, uint32_t& b) {
    uint32_t c[8];
    for (uint32_t k = 0; k < 8; ++k) c[k] = 1u << ((bit + k) % 8);
    a = c[0] << 24 | c[1] << 16 | c[2] << 8 | c[3];
    b = c[4] << 24 | c[5] << 16 | c[6] << 8 | c[7];
    if (!flag) {
        a = ~a;
        b = ~b;
    }
}

bool gpuTestBlock::testConstantPair(bool flag, uint32_t bit, uint32_t& errors) {
    if (!buffersReady) return false;
    uint32_t a, b;
    constantPairWords(flag, bit, a, b);
    if (!write(kernels->WriteConstantPair, {{4, &a}, {4, &b}})) return false;
    cl_int status = CL_SUCCESS;
    errors = kernels->launchCheckConstantPair(groupCount, groupSize, testBuffer, wordsPerItem, a, b, errorCounts,
                                              hostCounts.get(), status);
    return status == CL_SUCCESS;
}

bool gpuTestBlock::testWalking32B(bool flag, uint32_t bit, uint32_t& errors) {
    if (!buffersReady) return false;
    const uint32_t f = flag ? 1 : 0;
    if (!write(kernels->WriteWalking32B, {{4, &f}, {4, &bit}})) return false;
    cl_int status = CL_SUCCESS;
    errors = kernels->launchCheckWalking32B(groupCount, groupSize, testBuffer, wordsPerItem, f, bit, errorCounts,
                                            hostCounts.get(), status);
    return status == CL_SUCCESS;
}

bool gpuTestBlock::testRandomBlocks(uint32_t seed, uint32_t& errors) {
    if (!buffersReady) return false;
    const size_t local = size_t{groupSize} * 4;
    if (!write(kernels->WriteRandomBlocks, {{4, &seed}, {local, nullptr}})) return false;
    cl_int status = CL_SUCCESS;
    errors = kernels->launchCheckRandomBlocks(groupCount, groupSize, testBuffer, wordsPerItem, seed, errorCounts,
                                              hostCounts.get(), status);
    return status == CL_SUCCESS;
}

bool gpuTestBlock::testModuloPair(uint32_t offset, uint32_t value, uint32_t& errors) {
    if (!buffersReady) return false;
    offset %= 20;
    errors = 0;
    const uint32_t modulus = 20, repeats = 2;
    for (uint32_t x : {value, ~value}) {
        const uint32_t notX = ~x;
        if (!write(kernels->WriteModuloPair, {{4, &offset}, {4, &x}, {4, &notX}, {4, &modulus}, {4, &repeats}}))
            return false;
        cl_int status = CL_SUCCESS;
        const uint32_t e = kernels->launchCheckModuloPair(groupCount, groupSize, testBuffer, wordsPerItem, offset,
                                                          x, errorCounts, hostCounts.get(), status);
        if (status != CL_SUCCESS) return false;
        errors += e;
    }
    return true;
}

}  // namespace vrax
