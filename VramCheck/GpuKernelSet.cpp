#include "GpuKernelSet.h"

#include "KernelSource.h"
#include "vrax/platform/ProcessExit.h"

namespace vrax {

void checkCl(cl_int status) {
    if (status != CL_SUCCESS) platform::EndProcess(kExitOpenClObject);
}

uint32_t SumCounts(const uint32_t* counts, uint32_t n) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) sum += counts[i];
    return sum;
}

gpuKernelSet::gpuKernelSet(cl_context context_, cl_device_id device_, cl_command_queue queue_)
    : context(context_), device(device_), queue(queue_) {
    ocl::RetainContext(context);
    ocl::RetainCommandQueue(queue);

    cl_int status = CL_SUCCESS;
    std::string source = PlainKernelSource();
    const char* text = source.data();
    const size_t length = source.size();
    program = ocl::CreateProgramWithSource(context, 1, &text, &length, &status);
    WipeText(source);
    checkCl(status);
    if (ocl::BuildProgram(program, 1, &device, "", nullptr, nullptr) != CL_SUCCESS)
        platform::EndProcess(kExitProgramBuild);

    struct Named {
        const char* name;
        cl_kernel* slot;
    };
    const Named all[] = {{"WriteConstant", &WriteConstant},         {"CheckConstant", &CheckConstant},
                         {"ShortLcg", &ShortLcg},                   {"ShortLcgShared", &ShortLcgShared},
                         {"WriteConstantPair", &WriteConstantPair}, {"CheckConstantPair", &CheckConstantPair},
                         {"WriteWalking32B", &WriteWalking32B},     {"CheckWalking32B", &CheckWalking32B},
                         {"WriteRandomBlocks", &WriteRandomBlocks}, {"CheckRandomBlocks", &CheckRandomBlocks},
                         {"WriteModuloPair", &WriteModuloPair},     {"CheckModuloPair", &CheckModuloPair}};
    for (const Named& k : all) {
        *k.slot = ocl::CreateKernel(program, k.name, &status);
        checkCl(status);
    }
}

gpuKernelSet::~gpuKernelSet() {
    for (cl_kernel k : {WriteConstant, CheckConstant, ShortLcg, ShortLcgShared, WriteConstantPair, CheckConstantPair,
                        WriteWalking32B, CheckWalking32B, WriteRandomBlocks, CheckRandomBlocks, WriteModuloPair,
                        CheckModuloPair})
        if (k != nullptr) ocl::ReleaseKernel(k);
    if (program != nullptr) ocl::ReleaseProgram(program);
    if (queue != nullptr) ocl::ReleaseCommandQueue(queue);
    if (context != nullptr) ocl::ReleaseContext(context);
}

cl_int gpuKernelSet::launch(cl_kernel kernel, uint32_t groupCount, uint32_t groupSize, const KernelArg* args,
                            size_t count, cl_event* event) {
    for (size_t i = 0; i < count; ++i) {
        // A kernel launched with an argument left from its previous launch
        // would judge the wrong pattern: a failed setting ends the launch.
        const cl_int s = ocl::SetKernelArg(kernel, static_cast<cl_uint>(i), args[i].size, args[i].value);
        if (s != CL_SUCCESS) return s;
    }
    const size_t global = static_cast<uint32_t>(groupCount * groupSize);
    const size_t local = groupSize;
    return ocl::EnqueueNDRangeKernel(queue, kernel, 1, nullptr, &global, &local, 0, nullptr, event);
}

cl_event gpuKernelSet::launchWriteConstant(uint32_t groupCount, uint32_t groupSize, cl_mem buffer,
                                           uint32_t wordsPerItem, uint32_t value, cl_int& status) {
    cl_event event = nullptr;
    status = launch(WriteConstant, groupCount, groupSize,
                    {{sizeof(cl_mem), &buffer}, {4, &wordsPerItem}, {4, &value}}, &event);
    return status == CL_SUCCESS ? event : nullptr;
}

uint32_t gpuKernelSet::readCounts(uint32_t groupCount, cl_mem counts, uint32_t* hostCounts, cl_int& status) {
    status = ocl::EnqueueReadBuffer(queue, counts, CL_TRUE, 0, size_t{groupCount} * 4, hostCounts, 0, nullptr,
                                    nullptr);
    if (status != CL_SUCCESS) return kFailedSum;
    return SumCounts(hostCounts, groupCount);
}

uint32_t gpuKernelSet::check(cl_kernel kernel, uint32_t groupCount, uint32_t groupSize,
                             std::initializer_list<KernelArg> args, cl_mem counts, uint32_t* hostCounts,
                             cl_int& status) {
    // A launch that fails after it was enqueued writes no counts, and the
    // read would hand back the previous launch's: every entry starts as a
    // value no work-group can count.
    status = ocl::EnqueueFillBuffer(queue, counts, &kNotCounted, sizeof kNotCounted, 0, size_t{groupCount} * 4, 0,
                                    nullptr, nullptr);
    if (status != CL_SUCCESS) return kFailedSum;
    status = launch(kernel, groupCount, groupSize, args, nullptr);
    if (status != CL_SUCCESS) return kFailedSum;
    const uint32_t sum = readCounts(groupCount, counts, hostCounts, status);
    if (status != CL_SUCCESS) return kFailedSum;
    for (uint32_t g = 0; g < groupCount; ++g) {
        if (hostCounts[g] == kNotCounted) {
            status = kCheckDidNotRun;
            return kFailedSum;
        }
    }
    return sum;
}

uint32_t gpuKernelSet::launchCheckConstant(uint32_t groupCount, uint32_t groupSize, cl_mem buffer,
                                           uint32_t wordsPerItem, uint32_t value, cl_mem counts,
                                           uint32_t* hostCounts, cl_int& status) {
    const size_t local = size_t{groupSize} * 4;
    return check(CheckConstant, groupCount, groupSize,
                 {{sizeof(cl_mem), &buffer}, {4, &wordsPerItem}, {4, &value}, {sizeof(cl_mem), &counts},
                  {local, nullptr}},
                 counts, hostCounts, status);
}

uint32_t gpuKernelSet::launchCheckConstantPair(uint32_t groupCount, uint32_t groupSize, cl_mem buffer,
                                               uint32_t wordsPerItem, uint32_t a, uint32_t b, cl_mem counts,
                                               uint32_t* hostCounts, cl_int& status) {
    const size_t local = size_t{groupSize} * 4;
    return check(CheckConstantPair, groupCount, groupSize,
                 {{sizeof(cl_mem), &buffer}, {4, &wordsPerItem}, {4, &a}, {4, &b}, {sizeof(cl_mem), &counts},
                  {local, nullptr}},
                 counts, hostCounts, status);
}

uint32_t gpuKernelSet::launchCheckWalking32B(uint32_t groupCount, uint32_t groupSize, cl_mem buffer,
                                             uint32_t wordsPerItem, uint32_t flag, uint32_t bit, cl_mem counts,
                                             uint32_t* hostCounts, cl_int& status) {
    const size_t local = size_t{groupSize} * 4;
    return check(CheckWalking32B, groupCount, groupSize,
                 {{sizeof(cl_mem), &buffer}, {4, &wordsPerItem}, {4, &flag}, {4, &bit}, {sizeof(cl_mem), &counts},
                  {local, nullptr}},
                 counts, hostCounts, status);
}

uint32_t gpuKernelSet::launchCheckRandomBlocks(uint32_t groupCount, uint32_t groupSize, cl_mem buffer,
                                               uint32_t wordsPerItem, uint32_t seed, cl_mem counts,
                                               uint32_t* hostCounts, cl_int& status) {
    const size_t local = size_t{groupSize} * 4;
    return check(CheckRandomBlocks, groupCount, groupSize,
                 {{sizeof(cl_mem), &buffer},
                  {4, &wordsPerItem},
                  {4, &seed},
                  {sizeof(cl_mem), &counts},
                  {local, nullptr},
                  {local, nullptr},
                  {local, nullptr}},
                 counts, hostCounts, status);
}

uint32_t gpuKernelSet::launchCheckModuloPair(uint32_t groupCount, uint32_t groupSize, cl_mem buffer,
                                             uint32_t wordsPerItem, uint32_t offset, uint32_t x, cl_mem counts,
                                             uint32_t* hostCounts, cl_int& status) {
    const uint32_t modulus = 20;
    const size_t local = size_t{groupSize} * 4;
    return check(CheckModuloPair, groupCount, groupSize,
                 {{sizeof(cl_mem), &buffer},
                  {4, &wordsPerItem},
                  {4, &offset},
                  {4, &x},
                  {4, &modulus},
                  {sizeof(cl_mem), &counts},
                  {local, nullptr}},
                 counts, hostCounts, status);
}

}  // namespace vrax
