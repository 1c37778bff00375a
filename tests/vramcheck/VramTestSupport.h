// Shared pieces of the GPU memory engine tests: the environment for pocl and
// the test layer, the layer's controls, and a device to run units on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "OpenCl.h"

namespace vramtest {

// Sets OPENCL_LAYERS, the pocl kernel cache and its thread count for this
// process and its children, where the platform lets a process do so. Call
// first thing in main.
void PrepareEnvironment();

// Why the test layer cannot be there (a Windows build loads the Linux
// build's), or empty.
std::string MissingLayer();

// The test layer's controls, in this process.
void ConfigureLayer(const std::string& spec);
uint64_t LayerLaunches(const char* kernelName);
uint64_t LayerFired();

// The platform count the loader reports, or -1.
int PlatformCount();

// The first device the layer presents as a GPU, and a context on it.
struct TestDevice {
    cl_platform_id platform = nullptr;
    cl_device_id device = nullptr;
    cl_context context = nullptr;
    bool ok() const { return context != nullptr; }
};
const TestDevice& Device();

// Reads `count` words from the start of a buffer (blocking).
std::vector<uint32_t> ReadWords(cl_command_queue queue, cl_mem buffer, size_t count);

}  // namespace vramtest
