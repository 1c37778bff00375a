#include "VramTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

#include "layer/VramTestLayerControls.h"

namespace vramtest {
namespace {

// The layer answers its queries on any platform below it.
cl_platform_id AnyPlatform() {
    static cl_platform_id platform = [] {
        cl_platform_id p = nullptr;
        if (PlatformCount() <= 0 || vrax::ocl::GetPlatformIDs(1, &p, nullptr) != CL_SUCCESS) return cl_platform_id{};
        return p;
    }();
    return platform;
}

// A count the layer reports, or nothing when the layer is not there.
bool LayerCount(cl_platform_info name, const char* kernelName, uint64_t& count) {
    char value[256] = {};
    if (kernelName != nullptr) std::strncpy(value, kernelName, sizeof value - 1);
    if (vrax::ocl::GetPlatformInfo(AnyPlatform(), name, sizeof value, value, nullptr) != CL_SUCCESS) return false;
    std::memcpy(&count, value, sizeof count);
    return true;
}

}  // namespace

void ConfigureLayer(const std::string& spec) {
    std::string value = spec;
    const cl_int status = vrax::ocl::GetPlatformInfo(AnyPlatform(), vramlayer::kConfigure, value.size() + 1,
                                                     value.data(), nullptr);
    ASSERT_EQ(status, CL_SUCCESS) << "the test layer is not loaded";
}

uint64_t LayerLaunches(const char* kernelName) {
    uint64_t n = 0;
    return LayerCount(vramlayer::kLaunches, kernelName, n) ? n : 0;
}

uint64_t LayerFired() {
    uint64_t n = 0;
    return LayerCount(vramlayer::kFired, nullptr, n) ? n : 0;
}

int PlatformCount() {
    if (!vrax::ocl::LoadLoaderLibrary()) return -1;
    cl_uint n = 0;
    if (vrax::ocl::GetPlatformIDs(0, nullptr, &n) != CL_SUCCESS) return -1;
    return static_cast<int>(n);
}

const TestDevice& Device() {
    static TestDevice device = [] {
        TestDevice d;
        const int n = PlatformCount();
        if (n <= 0) return d;
        std::vector<cl_platform_id> platforms(n);
        if (vrax::ocl::GetPlatformIDs(n, platforms.data(), nullptr) != CL_SUCCESS) return d;
        for (cl_platform_id p : platforms) {
            cl_device_id dev = nullptr;
            if (vrax::ocl::GetDeviceIDs(p, CL_DEVICE_TYPE_GPU, 1, &dev, nullptr) != CL_SUCCESS) continue;
            cl_int status = CL_SUCCESS;
            cl_context ctx = vrax::ocl::CreateContext(nullptr, 1, &dev, nullptr, nullptr, &status);
            if (status != CL_SUCCESS) continue;
            d.platform = p;
            d.device = dev;
            d.context = ctx;
            break;
        }
        return d;
    }();
    return device;
}

std::vector<uint32_t> ReadWords(cl_command_queue queue, cl_mem buffer, size_t count) {
    std::vector<uint32_t> words(count);
    EXPECT_EQ(vrax::ocl::EnqueueReadBuffer(queue, buffer, CL_TRUE, 0, count * 4, words.data(), 0, nullptr, nullptr),
              CL_SUCCESS);
    return words;
}

}  // namespace vramtest
