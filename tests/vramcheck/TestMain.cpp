#include <gtest/gtest.h>

#include "VramTestSupport.h"

int main(int argc, char** argv) {
    // Before any thread exists and before the loader first runs.
    vramtest::PrepareEnvironment();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
