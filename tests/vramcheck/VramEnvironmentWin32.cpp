// Under Wine the OpenCL loader and the test layer are Linux code inside this
// process and inside every engine it starts: they read the environment the
// process started with, which ctest sets. A Windows process can change only
// the Windows side of its children's environment, which they never read.
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "VramTestSupport.h"

namespace vramtest {

void PrepareEnvironment() {}

std::string MissingLayer() {
    // Wine's drive Z: is the Linux root.
    if (GetFileAttributesA(VRAM_TEST_LAYER_WINE_PATH) == INVALID_FILE_ATTRIBUTES)
        return "the Linux build's OpenCL test layer " VRAM_TEST_LAYER_PATH
               " is missing: build the Linux tree first (./scripts/setup.sh) or set VRAX_VRAM_TEST_LAYER";
    const char* layers = std::getenv("OPENCL_LAYERS");
    if (layers == nullptr || std::strcmp(layers, VRAM_TEST_LAYER_PATH) != 0)
        return "OPENCL_LAYERS must name " VRAM_TEST_LAYER_PATH " when the process starts (ctest sets it)";
    return {};
}

}  // namespace vramtest
