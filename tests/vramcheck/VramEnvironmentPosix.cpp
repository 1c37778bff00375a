#include <cstdlib>
#include <filesystem>

#include "VramTestSupport.h"

namespace vramtest {

void PrepareEnvironment() {
    std::filesystem::create_directories(VRAM_POCL_CACHE_DIR);
    setenv("OPENCL_LAYERS", VRAM_TEST_LAYER_PATH, 1);
    setenv("POCL_CACHE_DIR", VRAM_POCL_CACHE_DIR, 1);
    setenv("POCL_KERNEL_CACHE", "1", 1);
    setenv("POCL_MAX_PTHREAD_COUNT", VRAM_POCL_THREADS, 1);
    unsetenv("VRAM_TEST_LAYER");
}

// The layer is built with the tests.
std::string MissingLayer() { return {}; }

}  // namespace vramtest
