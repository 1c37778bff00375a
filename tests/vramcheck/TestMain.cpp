#include <gtest/gtest.h>

#include "VramTestSupport.h"
#include "vrax/platform/ProcessExit.h"

int main(int argc, char** argv) {
    // Before any thread exists and before the loader first runs.
    vramtest::PrepareEnvironment();
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // The OpenCL implementation's compiler threads may still run: ending
    // without static destructors keeps them from tearing down under it, as
    // the engine itself ends.
    vrax::platform::EndProcess(result);
}
