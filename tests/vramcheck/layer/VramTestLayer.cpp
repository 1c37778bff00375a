// A test-only OpenCL layer for ocl-icd (loaded through OPENCL_LAYERS). It
// presents the processor devices of the platform below as GPUs and, when
// asked, injects faults: a flipped bit in the buffer under test just before
// a chosen kernel runs, failing calls, or an event that never completes.
//
// Configuration: the variable VRAM_TEST_LAYER at load time, or a test in the
// same process through the queries of VramTestLayerControls.h. A spec is a
// list of entries separated by ';':
//   cpu                         leave device types as they are
//   wgsize=N                    report N as every kernel's work-group size
//   maxalloc=N | maxalloc=fail  the device's largest allocation in bytes
//   memlimit=N                  buffer creations fail once the buffers
//                               alive would hold more than N bytes
//   flip=KERNEL/NTH/WORD/BIT    before the NTH launch of KERNEL, flip BIT of
//                               WORD of its argument 0 (read and write one
//                               word on the same queue)
//   failenqueue=KERNEL/NTH      the NTH launch of KERNEL fails
//   failrun=KERNEL/NTH          the NTH launch of KERNEL is accepted but
//                               never runs; its event, when one is asked
//                               for, reports an abnormal end
//   failsetarg=KERNEL/NTH       the NTH argument setting of KERNEL fails
//   failread=NTH                the NTH buffer read fails
//   hold=KERNEL/NTH             the event of the NTH launch of KERNEL never
//                               reports completion
//   failbuild | failprogram | failkernel=NAME | failplatforms=count|list
//   pauseplatforms=MS | pausebuild=MS
//                               the platform list query or the first program
//                               build creates the file named by
//                               VRAM_TEST_LAYER_MARKER, then waits MS ms
// NTH counts from 1 after the configuration; 0 means every one.
#define CL_TARGET_OPENCL_VERSION 300
#include <CL/cl_layer.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "VramTestLayerControls.h"

namespace {

struct Fault {
    std::string kind;
    std::string name;
    uint64_t nth = 0;
    uint64_t word = 0;
    uint32_t bit = 0;
    uint64_t seen = 0;
    bool done = false;
};

struct State {
    std::mutex mutex;
    bool presentAsGpu = true;
    size_t workGroupSize = 0;
    bool maxAllocFails = false;
    cl_ulong maxAlloc = 0;
    uint64_t memLimit = 0;
    uint64_t memInUse = 0;
    std::map<cl_mem, size_t> bufferSizes;
    std::vector<Fault> faults;
    std::map<cl_kernel, std::string> kernelNames;
    std::map<cl_kernel, cl_mem> kernelBuffers;
    std::map<std::string, uint64_t> launches;
    std::set<cl_event> held;
    uint64_t fired = 0;
};

State& S() {
    static State* s = new State();
    return *s;
}

cl_icd_dispatch gDispatch;
const cl_icd_dispatch* gTarget = nullptr;

std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, sep)) parts.push_back(part);
    return parts;
}

uint64_t Number(const std::vector<std::string>& parts, size_t i) {
    return i < parts.size() ? std::strtoull(parts[i].c_str(), nullptr, 0) : 0;
}

// Caller holds the mutex.
void Configure(const char* spec) {
    State& s = S();
    s.presentAsGpu = true;
    s.workGroupSize = 0;
    s.maxAllocFails = false;
    s.maxAlloc = 0;
    s.memLimit = 0;
    s.faults.clear();
    s.launches.clear();
    s.held.clear();
    s.fired = 0;
    if (spec == nullptr) return;
    for (const std::string& entry : Split(spec, ';')) {
        if (entry.empty()) continue;
        const size_t eq = entry.find('=');
        const std::string key = entry.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : entry.substr(eq + 1);
        const std::vector<std::string> parts = Split(value, '/');
        if (key == "cpu") {
            s.presentAsGpu = false;
        } else if (key == "wgsize") {
            s.workGroupSize = Number(parts, 0);
        } else if (key == "memlimit") {
            s.memLimit = Number(parts, 0);
        } else if (key == "maxalloc") {
            if (value == "fail")
                s.maxAllocFails = true;
            else
                s.maxAlloc = Number(parts, 0);
        } else {
            Fault f;
            f.kind = key;
            if (key == "pauseplatforms" || key == "pausebuild") {
                f.word = Number(parts, 0);  // the pause
                f.nth = 1;
            } else if (key == "failread" || key == "failbuild" || key == "failprogram") {
                f.nth = value.empty() ? 1 : Number(parts, 0);
            } else {
                f.name = parts.empty() ? "" : parts[0];
                f.nth = parts.size() > 1 ? Number(parts, 1) : 1;
                f.word = Number(parts, 2);
                f.bit = static_cast<uint32_t>(Number(parts, 3));
            }
            s.faults.push_back(f);
        }
    }
}

// Counts a matching call for every fault of `kind` on `name`; true when one
// of them fires now. Caller holds the mutex.
Fault* Fire(const std::string& kind, const std::string& name) {
    Fault* hit = nullptr;
    for (Fault& f : S().faults) {
        if (f.kind != kind || f.done || (!f.name.empty() && f.name != name)) continue;
        ++f.seen;
        if (f.nth == 0 || f.seen == f.nth) {
            if (f.nth != 0) f.done = true;
            ++S().fired;
            if (hit == nullptr) hit = &f;
        }
    }
    return hit;
}

bool FireSimple(const std::string& kind, const std::string& name = "") {
    std::lock_guard<std::mutex> lock(S().mutex);
    return Fire(kind, name) != nullptr;
}

void Pause(const char* kind) {
    uint64_t pauseMs = 0;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        if (Fault* f = Fire(kind, "")) pauseMs = f->word;
    }
    if (pauseMs == 0) return;
    if (const char* marker = std::getenv("VRAM_TEST_LAYER_MARKER")) std::ofstream(marker) << "paused\n";
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
}

cl_int CL_API_CALL LayerGetPlatformIDs(cl_uint n, cl_platform_id* platforms, cl_uint* count) {
    if (FireSimple("failplatforms", platforms == nullptr ? "count" : "list")) return CL_OUT_OF_HOST_MEMORY;
    if (platforms != nullptr) Pause("pauseplatforms");
    return gTarget->clGetPlatformIDs(n, platforms, count);
}

cl_int CL_API_CALL LayerGetPlatformInfo(cl_platform_id platform, cl_platform_info name, size_t size, void* value,
                                        size_t* sizeRet) {
    if (name != vramlayer::kConfigure && name != vramlayer::kLaunches && name != vramlayer::kFired)
        return gTarget->clGetPlatformInfo(platform, name, size, value, sizeRet);
    if (value == nullptr || size == 0) return CL_INVALID_VALUE;
    std::lock_guard<std::mutex> lock(S().mutex);
    if (name == vramlayer::kConfigure) {
        Configure(std::string(static_cast<const char*>(value), strnlen(static_cast<const char*>(value), size)).c_str());
        if (sizeRet != nullptr) *sizeRet = 0;
        return CL_SUCCESS;
    }
    if (size < sizeof(uint64_t)) return CL_INVALID_VALUE;
    uint64_t count = S().fired;
    if (name == vramlayer::kLaunches) {
        auto it = S().launches.find(std::string(static_cast<const char*>(value),
                                                strnlen(static_cast<const char*>(value), size)));
        count = it == S().launches.end() ? 0 : it->second;
    }
    std::memcpy(value, &count, sizeof count);
    if (sizeRet != nullptr) *sizeRet = sizeof count;
    return CL_SUCCESS;
}

cl_int CL_API_CALL LayerGetDeviceIDs(cl_platform_id platform, cl_device_type type, cl_uint n, cl_device_id* devices,
                                     cl_uint* count) {
    bool gpu;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        gpu = S().presentAsGpu;
    }
    if (gpu && (type & CL_DEVICE_TYPE_GPU)) type = CL_DEVICE_TYPE_ALL;
    return gTarget->clGetDeviceIDs(platform, type, n, devices, count);
}

cl_int CL_API_CALL LayerGetDeviceInfo(cl_device_id device, cl_device_info name, size_t size, void* value,
                                      size_t* sizeRet) {
    std::unique_lock<std::mutex> lock(S().mutex);
    State& s = S();
    if (name == CL_DEVICE_TYPE && s.presentAsGpu) {
        lock.unlock();
        if (sizeRet != nullptr) *sizeRet = sizeof(cl_device_type);
        if (value == nullptr) return CL_SUCCESS;
        if (size < sizeof(cl_device_type)) return CL_INVALID_VALUE;
        const cl_device_type gpu = CL_DEVICE_TYPE_GPU;
        std::memcpy(value, &gpu, sizeof gpu);
        return CL_SUCCESS;
    }
    if (name == CL_DEVICE_MAX_MEM_ALLOC_SIZE && (s.maxAllocFails || s.maxAlloc != 0)) {
        if (s.maxAllocFails) return CL_OUT_OF_RESOURCES;
        const cl_ulong v = s.maxAlloc;
        lock.unlock();
        if (sizeRet != nullptr) *sizeRet = sizeof v;
        if (value == nullptr) return CL_SUCCESS;
        if (size < sizeof v) return CL_INVALID_VALUE;
        std::memcpy(value, &v, sizeof v);
        return CL_SUCCESS;
    }
    lock.unlock();
    return gTarget->clGetDeviceInfo(device, name, size, value, sizeRet);
}

cl_mem CL_API_CALL LayerCreateBuffer(cl_context context, cl_mem_flags flags, size_t size, void* host,
                                    cl_int* status) {
    std::lock_guard<std::mutex> lock(S().mutex);
    State& s = S();
    if (s.memLimit != 0 && s.memInUse + size > s.memLimit) {
        if (status != nullptr) *status = CL_MEM_OBJECT_ALLOCATION_FAILURE;
        return nullptr;
    }
    cl_mem m = gTarget->clCreateBuffer(context, flags, size, host, status);
    if (m != nullptr) {
        s.bufferSizes[m] = size;
        s.memInUse += size;
    }
    return m;
}

cl_int CL_API_CALL LayerReleaseMemObject(cl_mem memory) {
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        auto it = S().bufferSizes.find(memory);
        if (it != S().bufferSizes.end()) {
            S().memInUse -= it->second;
            S().bufferSizes.erase(it);
        }
    }
    return gTarget->clReleaseMemObject(memory);
}

cl_program CL_API_CALL LayerCreateProgramWithSource(cl_context context, cl_uint count, const char** strings,
                                                    const size_t* lengths, cl_int* status) {
    if (FireSimple("failprogram")) {
        if (status != nullptr) *status = CL_OUT_OF_HOST_MEMORY;
        return nullptr;
    }
    return gTarget->clCreateProgramWithSource(context, count, strings, lengths, status);
}

cl_int CL_API_CALL LayerBuildProgram(cl_program program, cl_uint n, const cl_device_id* devices, const char* options,
                                     void(CL_CALLBACK* notify)(cl_program, void*), void* data) {
    if (FireSimple("failbuild")) return CL_BUILD_PROGRAM_FAILURE;
    Pause("pausebuild");
    return gTarget->clBuildProgram(program, n, devices, options, notify, data);
}

cl_kernel CL_API_CALL LayerCreateKernel(cl_program program, const char* name, cl_int* status) {
    if (FireSimple("failkernel", name)) {
        if (status != nullptr) *status = CL_INVALID_KERNEL_NAME;
        return nullptr;
    }
    cl_kernel k = gTarget->clCreateKernel(program, name, status);
    if (k != nullptr) {
        std::lock_guard<std::mutex> lock(S().mutex);
        S().kernelNames[k] = name;
    }
    return k;
}

cl_int CL_API_CALL LayerReleaseKernel(cl_kernel kernel) {
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        S().kernelNames.erase(kernel);
        S().kernelBuffers.erase(kernel);
    }
    return gTarget->clReleaseKernel(kernel);
}

std::string NameOf(cl_kernel kernel) {
    auto it = S().kernelNames.find(kernel);
    return it == S().kernelNames.end() ? std::string() : it->second;
}

cl_int CL_API_CALL LayerSetKernelArg(cl_kernel kernel, cl_uint index, size_t size, const void* value) {
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        if (Fire("failsetarg", NameOf(kernel)) != nullptr) return CL_INVALID_ARG_VALUE;
        if (index == 0 && size == sizeof(cl_mem) && value != nullptr)
            S().kernelBuffers[kernel] = *static_cast<const cl_mem*>(value);
    }
    return gTarget->clSetKernelArg(kernel, index, size, value);
}

cl_int CL_API_CALL LayerGetKernelWorkGroupInfo(cl_kernel kernel, cl_device_id device, cl_kernel_work_group_info name,
                                               size_t size, void* value, size_t* sizeRet) {
    size_t forced;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        forced = S().workGroupSize;
    }
    if (name == CL_KERNEL_WORK_GROUP_SIZE && forced != 0) {
        if (sizeRet != nullptr) *sizeRet = sizeof forced;
        if (value == nullptr) return CL_SUCCESS;
        if (size < sizeof forced) return CL_INVALID_VALUE;
        std::memcpy(value, &forced, sizeof forced);
        return CL_SUCCESS;
    }
    return gTarget->clGetKernelWorkGroupInfo(kernel, device, name, size, value, sizeRet);
}

cl_int CL_API_CALL LayerEnqueueNDRangeKernel(cl_command_queue queue, cl_kernel kernel, cl_uint dims,
                                             const size_t* offset, const size_t* global, const size_t* local,
                                             cl_uint waits, const cl_event* waitList, cl_event* event) {
    bool flip = false, hold = false, skip = false;
    uint64_t word = 0;
    uint32_t bit = 0;
    cl_mem buffer = nullptr;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        const std::string name = NameOf(kernel);
        ++S().launches[name];
        if (Fire("failenqueue", name) != nullptr) return CL_OUT_OF_RESOURCES;
        if (Fault* f = Fire("flip", name)) {
            flip = true;
            word = f->word;
            bit = f->bit;
            buffer = S().kernelBuffers[kernel];
        }
        hold = Fire("hold", name) != nullptr;
        skip = Fire("failrun", name) != nullptr;
    }
    if (flip && buffer != nullptr) {
        // In queue order: after the write before it, before this kernel.
        uint32_t w = 0;
        if (gTarget->clEnqueueReadBuffer(queue, buffer, CL_TRUE, word * 4, 4, &w, 0, nullptr, nullptr) == CL_SUCCESS) {
            w ^= 1u << bit;
            gTarget->clEnqueueWriteBuffer(queue, buffer, CL_TRUE, word * 4, 4, &w, 0, nullptr, nullptr);
        }
    }
    if (skip) {
        // What a device shows for a kernel that faulted: the enqueue
        // succeeded, nothing was written, the command ended with an error.
        if (event != nullptr) {
            cl_context context = nullptr;
            cl_int status = gTarget->clGetCommandQueueInfo(queue, CL_QUEUE_CONTEXT, sizeof context, &context, nullptr);
            if (status != CL_SUCCESS) return status;
            *event = gTarget->clCreateUserEvent(context, &status);
            if (status != CL_SUCCESS) return status;
            gTarget->clSetUserEventStatus(*event, CL_OUT_OF_RESOURCES);
        }
        return CL_SUCCESS;
    }
    const cl_int status = gTarget->clEnqueueNDRangeKernel(queue, kernel, dims, offset, global, local, waits,
                                                          waitList, event);
    if (hold && status == CL_SUCCESS && event != nullptr && *event != nullptr) {
        std::lock_guard<std::mutex> lock(S().mutex);
        S().held.insert(*event);
    }
    return status;
}

cl_int CL_API_CALL LayerEnqueueReadBuffer(cl_command_queue queue, cl_mem buffer, cl_bool blocking, size_t offset,
                                          size_t size, void* host, cl_uint waits, const cl_event* waitList,
                                          cl_event* event) {
    if (FireSimple("failread")) return CL_OUT_OF_RESOURCES;
    return gTarget->clEnqueueReadBuffer(queue, buffer, blocking, offset, size, host, waits, waitList, event);
}

cl_int CL_API_CALL LayerGetEventInfo(cl_event event, cl_event_info name, size_t size, void* value, size_t* sizeRet) {
    bool held;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        held = S().held.count(event) != 0;
    }
    if (held && name == CL_EVENT_COMMAND_EXECUTION_STATUS) {
        if (sizeRet != nullptr) *sizeRet = sizeof(cl_int);
        if (value == nullptr) return CL_SUCCESS;
        if (size < sizeof(cl_int)) return CL_INVALID_VALUE;
        const cl_int queued = CL_QUEUED;
        std::memcpy(value, &queued, sizeof queued);
        return CL_SUCCESS;
    }
    return gTarget->clGetEventInfo(event, name, size, value, sizeRet);
}

cl_int CL_API_CALL LayerReleaseEvent(cl_event event) {
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        S().held.erase(event);
    }
    return gTarget->clReleaseEvent(event);
}

}  // namespace

extern "C" {

CL_API_ENTRY cl_int CL_API_CALL clGetLayerInfo(cl_layer_info name, size_t size, void* value, size_t* sizeRet) {
    if (name != CL_LAYER_API_VERSION) return CL_INVALID_VALUE;
    if (sizeRet != nullptr) *sizeRet = sizeof(cl_layer_api_version);
    if (value != nullptr) {
        if (size < sizeof(cl_layer_api_version)) return CL_INVALID_VALUE;
        *static_cast<cl_layer_api_version*>(value) = CL_LAYER_API_VERSION_100;
    }
    return CL_SUCCESS;
}

CL_API_ENTRY cl_int CL_API_CALL clInitLayer(cl_uint numEntries, const cl_icd_dispatch* target, cl_uint* numEntriesRet,
                                            const cl_icd_dispatch** layerDispatch) {
    const cl_uint ours = sizeof(cl_icd_dispatch) / sizeof(void*);
    if (target == nullptr || numEntriesRet == nullptr || layerDispatch == nullptr || numEntries < ours)
        return CL_INVALID_VALUE;
    gTarget = target;
    gDispatch = *target;
    gDispatch.clGetPlatformIDs = LayerGetPlatformIDs;
    gDispatch.clGetPlatformInfo = LayerGetPlatformInfo;
    gDispatch.clGetDeviceIDs = LayerGetDeviceIDs;
    gDispatch.clGetDeviceInfo = LayerGetDeviceInfo;
    gDispatch.clCreateBuffer = LayerCreateBuffer;
    gDispatch.clReleaseMemObject = LayerReleaseMemObject;
    gDispatch.clCreateProgramWithSource = LayerCreateProgramWithSource;
    gDispatch.clBuildProgram = LayerBuildProgram;
    gDispatch.clCreateKernel = LayerCreateKernel;
    gDispatch.clReleaseKernel = LayerReleaseKernel;
    gDispatch.clSetKernelArg = LayerSetKernelArg;
    gDispatch.clGetKernelWorkGroupInfo = LayerGetKernelWorkGroupInfo;
    gDispatch.clEnqueueNDRangeKernel = LayerEnqueueNDRangeKernel;
    gDispatch.clEnqueueReadBuffer = LayerEnqueueReadBuffer;
    gDispatch.clGetEventInfo = LayerGetEventInfo;
    gDispatch.clReleaseEvent = LayerReleaseEvent;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        Configure(std::getenv("VRAM_TEST_LAYER"));
    }
    *numEntriesRet = ours;
    *layerDispatch = &gDispatch;
    return CL_SUCCESS;
}

}  // extern "C"
