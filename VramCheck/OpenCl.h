// The OpenCL host interface, reached through the system's OpenCL loader
// library, which the engine loads by name at start instead of linking it.
// Every function is looked up in the loader when it is first called.
#pragma once

#define CL_TARGET_OPENCL_VERSION 120
#define CL_USE_DEPRECATED_OPENCL_1_2_APIS
#include <CL/cl.h>

namespace vrax::ocl {

// The loader's file name on this system.
const char* LoaderLibraryName();

// Loads the loader library; false when it cannot be loaded. Called once, at
// start; the library then stays loaded.
bool LoadLoaderLibrary();

// The calls the engine makes, with the OpenCL signatures. A function the
// loader does not export fails with CL_INVALID_OPERATION.
cl_int GetPlatformIDs(cl_uint numEntries, cl_platform_id* platforms, cl_uint* numPlatforms);
cl_int GetPlatformInfo(cl_platform_id platform, cl_platform_info name, size_t size, void* value, size_t* sizeRet);
cl_int GetDeviceIDs(cl_platform_id platform, cl_device_type type, cl_uint numEntries, cl_device_id* devices,
                    cl_uint* numDevices);
cl_int GetDeviceInfo(cl_device_id device, cl_device_info name, size_t size, void* value, size_t* sizeRet);
cl_context CreateContext(const cl_context_properties* properties, cl_uint numDevices, const cl_device_id* devices,
                         void(CL_CALLBACK* notify)(const char*, const void*, size_t, void*), void* userData,
                         cl_int* status);
cl_int RetainContext(cl_context context);
cl_int ReleaseContext(cl_context context);
cl_command_queue CreateCommandQueue(cl_context context, cl_device_id device, cl_command_queue_properties properties,
                                    cl_int* status);
cl_int RetainCommandQueue(cl_command_queue queue);
cl_int ReleaseCommandQueue(cl_command_queue queue);
cl_int Flush(cl_command_queue queue);
cl_int Finish(cl_command_queue queue);
cl_program CreateProgramWithSource(cl_context context, cl_uint count, const char** strings, const size_t* lengths,
                                   cl_int* status);
cl_int BuildProgram(cl_program program, cl_uint numDevices, const cl_device_id* devices, const char* options,
                    void(CL_CALLBACK* notify)(cl_program, void*), void* userData);
cl_int ReleaseProgram(cl_program program);
cl_kernel CreateKernel(cl_program program, const char* name, cl_int* status);
cl_int ReleaseKernel(cl_kernel kernel);
cl_int SetKernelArg(cl_kernel kernel, cl_uint index, size_t size, const void* value);
cl_int GetKernelWorkGroupInfo(cl_kernel kernel, cl_device_id device, cl_kernel_work_group_info name, size_t size,
                              void* value, size_t* sizeRet);
cl_mem CreateBuffer(cl_context context, cl_mem_flags flags, size_t size, void* hostPtr, cl_int* status);
cl_int ReleaseMemObject(cl_mem memory);
cl_int EnqueueNDRangeKernel(cl_command_queue queue, cl_kernel kernel, cl_uint workDim, const size_t* globalOffset,
                            const size_t* globalSize, const size_t* localSize, cl_uint numWaitEvents,
                            const cl_event* waitList, cl_event* event);
cl_int EnqueueReadBuffer(cl_command_queue queue, cl_mem buffer, cl_bool blocking, size_t offset, size_t size,
                         void* host, cl_uint numWaitEvents, const cl_event* waitList, cl_event* event);
cl_int EnqueueWriteBuffer(cl_command_queue queue, cl_mem buffer, cl_bool blocking, size_t offset, size_t size,
                          const void* host, cl_uint numWaitEvents, const cl_event* waitList, cl_event* event);
cl_int EnqueueFillBuffer(cl_command_queue queue, cl_mem buffer, const void* pattern, size_t patternSize,
                         size_t offset, size_t size, cl_uint numWaitEvents, const cl_event* waitList,
                         cl_event* event);
cl_int GetEventInfo(cl_event event, cl_event_info name, size_t size, void* value, size_t* sizeRet);
cl_int WaitForEvents(cl_uint count, const cl_event* events);
cl_int ReleaseEvent(cl_event event);

}  // namespace vrax::ocl
