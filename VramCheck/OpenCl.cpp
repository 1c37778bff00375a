#include "OpenCl.h"

#include <atomic>

#include "vrax/platform/DynamicLibrary.h"

namespace vrax::ocl {
namespace {

std::atomic<platform::LibraryHandle> gLoader{nullptr};

// A slot is filled once the symbol is found; a miss is looked up again on
// the next call rather than remembered.
template <class Fn>
Fn* Bound(std::atomic<void*>& slot, const char* name) {
    void* p = slot.load(std::memory_order_acquire);
    if (p == nullptr) {
        p = platform::FindLibrarySymbol(gLoader.load(std::memory_order_acquire), name);
        if (p != nullptr) slot.store(p, std::memory_order_release);
    }
    return reinterpret_cast<Fn*>(p);
}

}  // namespace

#define VRAX_CL_BIND(name)                     \
    static std::atomic<void*> slot{nullptr}; \
    auto* fn = Bound<decltype(::cl##name)>(slot, "cl" #name)

// Calls returning a status.
#define VRAX_CL_STATUS(name, ...)                \
    VRAX_CL_BIND(name);                          \
    if (fn == nullptr) return CL_INVALID_OPERATION; \
    return fn(__VA_ARGS__)

// Calls returning an object and the status through `status`.
#define VRAX_CL_OBJECT(name, status, ...)        \
    VRAX_CL_BIND(name);                          \
    if (fn == nullptr) {                         \
        if (status != nullptr) *status = CL_INVALID_OPERATION; \
        return nullptr;                          \
    }                                            \
    return fn(__VA_ARGS__)

const char* LoaderLibraryName() { return platform::OpenClLoaderName(); }

bool LoadLoaderLibrary() {
    if (gLoader.load(std::memory_order_acquire) != nullptr) return true;
    platform::LibraryHandle handle = platform::LoadDynamicLibrary(LoaderLibraryName());
    if (handle == nullptr) return false;
    gLoader.store(handle, std::memory_order_release);
    return true;
}

cl_int GetPlatformIDs(cl_uint numEntries, cl_platform_id* platforms, cl_uint* numPlatforms) {
    VRAX_CL_STATUS(GetPlatformIDs, numEntries, platforms, numPlatforms);
}
cl_int GetPlatformInfo(cl_platform_id platform, cl_platform_info name, size_t size, void* value, size_t* sizeRet) {
    VRAX_CL_STATUS(GetPlatformInfo, platform, name, size, value, sizeRet);
}
cl_int GetDeviceIDs(cl_platform_id platform, cl_device_type type, cl_uint numEntries, cl_device_id* devices,
                    cl_uint* numDevices) {
    VRAX_CL_STATUS(GetDeviceIDs, platform, type, numEntries, devices, numDevices);
}
cl_int GetDeviceInfo(cl_device_id device, cl_device_info name, size_t size, void* value, size_t* sizeRet) {
    VRAX_CL_STATUS(GetDeviceInfo, device, name, size, value, sizeRet);
}
cl_context CreateContext(const cl_context_properties* properties, cl_uint numDevices, const cl_device_id* devices,
                         void(CL_CALLBACK* notify)(const char*, const void*, size_t, void*), void* userData,
                         cl_int* status) {
    VRAX_CL_OBJECT(CreateContext, status, properties, numDevices, devices, notify, userData, status);
}
cl_int RetainContext(cl_context context) { VRAX_CL_STATUS(RetainContext, context); }
cl_int ReleaseContext(cl_context context) { VRAX_CL_STATUS(ReleaseContext, context); }
cl_command_queue CreateCommandQueue(cl_context context, cl_device_id device, cl_command_queue_properties properties,
                                    cl_int* status) {
    VRAX_CL_OBJECT(CreateCommandQueue, status, context, device, properties, status);
}
cl_int RetainCommandQueue(cl_command_queue queue) { VRAX_CL_STATUS(RetainCommandQueue, queue); }
cl_int ReleaseCommandQueue(cl_command_queue queue) { VRAX_CL_STATUS(ReleaseCommandQueue, queue); }
cl_int Flush(cl_command_queue queue) { VRAX_CL_STATUS(Flush, queue); }
cl_int Finish(cl_command_queue queue) { VRAX_CL_STATUS(Finish, queue); }
cl_program CreateProgramWithSource(cl_context context, cl_uint count, const char** strings, const size_t* lengths,
                                   cl_int* status) {
    VRAX_CL_OBJECT(CreateProgramWithSource, status, context, count, strings, lengths, status);
}
cl_int BuildProgram(cl_program program, cl_uint numDevices, const cl_device_id* devices, const char* options,
                    void(CL_CALLBACK* notify)(cl_program, void*), void* userData) {
    VRAX_CL_STATUS(BuildProgram, program, numDevices, devices, options, notify, userData);
}
cl_int ReleaseProgram(cl_program program) { VRAX_CL_STATUS(ReleaseProgram, program); }
cl_kernel CreateKernel(cl_program program, const char* name, cl_int* status) {
    VRAX_CL_OBJECT(CreateKernel, status, program, name, status);
}
cl_int ReleaseKernel(cl_kernel kernel) { VRAX_CL_STATUS(ReleaseKernel, kernel); }
cl_int SetKernelArg(cl_kernel kernel, cl_uint index, size_t size, const void* value) {
    VRAX_CL_STATUS(SetKernelArg, kernel, index, size, value);
}
cl_int GetKernelWorkGroupInfo(cl_kernel kernel, cl_device_id device, cl_kernel_work_group_info name, size_t size,
                              void* value, size_t* sizeRet) {
    VRAX_CL_STATUS(GetKernelWorkGroupInfo, kernel, device, name, size, value, sizeRet);
}
cl_mem CreateBuffer(cl_context context, cl_mem_flags flags, size_t size, void* hostPtr, cl_int* status) {
    VRAX_CL_OBJECT(CreateBuffer, status, context, flags, size, hostPtr, status);
}
cl_int ReleaseMemObject(cl_mem memory) { VRAX_CL_STATUS(ReleaseMemObject, memory); }
cl_int EnqueueNDRangeKernel(cl_command_queue queue, cl_kernel kernel, cl_uint workDim, const size_t* globalOffset,
                            const size_t* globalSize, const size_t* localSize, cl_uint numWaitEvents,
                            const cl_event* waitList, cl_event* event) {
    VRAX_CL_STATUS(EnqueueNDRangeKernel, queue, kernel, workDim, globalOffset, globalSize, localSize, numWaitEvents,
                   waitList, event);
}
cl_int EnqueueReadBuffer(cl_command_queue queue, cl_mem buffer, cl_bool blocking, size_t offset, size_t size,
                         void* host, cl_uint numWaitEvents, const cl_event* waitList, cl_event* event) {
    VRAX_CL_STATUS(EnqueueReadBuffer, queue, buffer, blocking, offset, size, host, numWaitEvents, waitList, event);
}
cl_int EnqueueWriteBuffer(cl_command_queue queue, cl_mem buffer, cl_bool blocking, size_t offset, size_t size,
                          const void* host, cl_uint numWaitEvents, const cl_event* waitList, cl_event* event) {
    VRAX_CL_STATUS(EnqueueWriteBuffer, queue, buffer, blocking, offset, size, host, numWaitEvents, waitList, event);
}
cl_int EnqueueFillBuffer(cl_command_queue queue, cl_mem buffer, const void* pattern, size_t patternSize,
                         size_t offset, size_t size, cl_uint numWaitEvents, const cl_event* waitList,
                         cl_event* event) {
    VRAX_CL_STATUS(EnqueueFillBuffer, queue, buffer, pattern, patternSize, offset, size, numWaitEvents, waitList,
                   event);
}
cl_int GetEventInfo(cl_event event, cl_event_info name, size_t size, void* value, size_t* sizeRet) {
    VRAX_CL_STATUS(GetEventInfo, event, name, size, value, sizeRet);
}
cl_int WaitForEvents(cl_uint count, const cl_event* events) { VRAX_CL_STATUS(WaitForEvents, count, events); }
cl_int ReleaseEvent(cl_event event) { VRAX_CL_STATUS(ReleaseEvent, event); }

}  // namespace vrax::ocl
