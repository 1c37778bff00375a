// The wait limit, in real time: a command that never completes.
#include <gtest/gtest.h>

#include "GpuTestBlock.h"
#include "VramTestSupport.h"
#include "vrax/platform/Clock.h"

namespace {

TEST(VramWaitSlow, ACommandThatNeverCompletesGivesUpAfter15Seconds) {
    if (const std::string why = vramtest::MissingLayer(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(vramtest::Device().ok());
    vramtest::ConfigureLayer("");
    vrax::gpuTestBlock unit(vramtest::Device().context, vramtest::Device().device);
    ASSERT_EQ(unit.allocateBuffers(2), 2u);
    vramtest::ConfigureLayer("hold=WriteConstant/1");
    cl_int status = CL_SUCCESS;
    cl_event event = unit.kernels->launchWriteConstant(unit.groupCount, unit.groupSize, unit.testBuffer,
                                                       unit.wordsPerItem, 0x33333333u, status);
    ASSERT_EQ(status, CL_SUCCESS);
    // The limit is counted in ticks, which can lag a finer clock by one
    // tick (up to 16 ms on Windows): measured in ticks as well.
    const uint32_t t0 = vrax::platform::TickCountMs();
    EXPECT_EQ(vrax::waitEvent(event, unit.queue), -30);
    const uint32_t ms = vrax::platform::TickCountMs() - t0;
    EXPECT_GE(ms, 15000u);
    EXPECT_LT(ms, 16500u);
    // The command itself ran; the unit goes on with its next one.
    uint32_t errors = 1;
    EXPECT_TRUE(unit.testConstant(0x33333333u, errors));
    EXPECT_EQ(errors, 0u);
}

}  // namespace
