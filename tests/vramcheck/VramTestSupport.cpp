#include "VramTestSupport.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace vramtest {
namespace {

struct LayerControls {
    void (*configure)(const char*) = nullptr;
    unsigned long long (*launches)(const char*) = nullptr;
    unsigned long long (*fired)() = nullptr;
};

const LayerControls& Controls() {
    static LayerControls controls = [] {
        LayerControls c;
        // The loader opens the layer when it starts; make sure it has.
        (void)PlatformCount();
        void* handle = dlopen(VRAM_TEST_LAYER_PATH, RTLD_NOW | RTLD_NOLOAD);
        if (handle == nullptr) return c;
        c.configure = reinterpret_cast<void (*)(const char*)>(dlsym(handle, "vram_layer_configure"));
        c.launches = reinterpret_cast<unsigned long long (*)(const char*)>(dlsym(handle, "vram_layer_launches"));
        c.fired = reinterpret_cast<unsigned long long (*)()>(dlsym(handle, "vram_layer_fired"));
        return c;
    }();
    return controls;
}

}  // namespace

void PrepareEnvironment() {
    std::filesystem::create_directories(VRAM_POCL_CACHE_DIR);
    setenv("OPENCL_LAYERS", VRAM_TEST_LAYER_PATH, 1);
    setenv("POCL_CACHE_DIR", VRAM_POCL_CACHE_DIR, 1);
    setenv("POCL_KERNEL_CACHE", "1", 1);
    setenv("POCL_MAX_PTHREAD_COUNT", VRAM_POCL_THREADS, 1);
    unsetenv("VRAM_TEST_LAYER");
}

void ConfigureLayer(const std::string& spec) {
    const LayerControls& c = Controls();
    ASSERT_NE(c.configure, nullptr) << "the test layer is not loaded";
    c.configure(spec.c_str());
}

uint64_t LayerLaunches(const char* kernelName) {
    const LayerControls& c = Controls();
    return c.launches ? c.launches(kernelName) : 0;
}

uint64_t LayerFired() {
    const LayerControls& c = Controls();
    return c.fired ? c.fired() : 0;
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
