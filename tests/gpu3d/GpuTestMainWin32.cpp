// Ends the test process as the engine ends: the scene's device is never
// released here, and a normal exit's module detach code (Direct3D and the
// GL driver below it) can crash or hang while the driver's threads run.
#include <gtest/gtest.h>

#include "vrax/platform/ProcessExit.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    vrax::platform::EndProcess(RUN_ALL_TESTS());
}
