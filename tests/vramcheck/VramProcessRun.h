// The GPU memory engine as a real process driven through the test
// controller: the run of the Linux and the Wine process tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ControllerBlock.h"
#include "EngineProcess.h"
#include "ProcessTestSupport.h"
#include "RecordOpener.h"
#include "VramEngine.h"
#include "VramTestSupport.h"
#include "vrax/platform/Clock.h"

namespace vramtest {

struct VramRun : process_test::EngineRun {
    VramRun() : EngineRun(vraxctl::kVramEngine, "vit", 20) {}

    bool CreateBlock(const vraxctl::VramSettings& settings, uint32_t controllerPid = vraxctl::OwnProcessId()) {
        if (!CreateBlockWithHeader(controllerPid)) return false;
        vraxctl::WriteVramSettings(block, settings);
        return true;
    }
    // The engine with `args`, and the variables `env` ("NAME=value") for it alone.
    bool Start(const std::vector<std::string>& env, const std::vector<std::string>& args) {
        return process_test::StartWithEnvironment(engine, VRAMCHECK_PATH, env, args);
    }
    bool Start(const std::vector<std::string>& env = {}) { return Start(env, {runId}); }

    vraxctl::VramProgress Progress() const { return vraxctl::ReadVramProgress(block); }
};

// Skips a test that needs the test layer where it cannot be there.
#define VRAM_NEEDS_LAYER()                                                                       \
    do {                                                                                         \
        if (const std::string why = vramtest::MissingLayer(); !why.empty()) GTEST_SKIP() << why; \
    } while (0)

inline vraxctl::OpenedRecord RecordOf(const VramRun& r) {
    const std::string sealed = r.block.ResultText(vraxctl::kVramEngine.statusOffset);
    EXPECT_EQ(sealed.size(), 684u);
    return vraxctl::OpenSealedRecord(sealed, VRAX_DEFAULT_PRIVATE_KEY);
}

// Stops a clean run with result after pass `seen` was shown: 300 and a
// record of the pass in progress at the stop, with no error.
inline void ExpectCleanStopWithRecord(VramRun& r, uint64_t seen, int64_t before) {
    r.block.RequestStop(true);
    const auto end = r.End(10000);
    const int64_t after = vrax::platform::SystemTimeMs();
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.code, 300);
    EXPECT_EQ(r.block.ExitCodeField(vraxctl::kVramEngine.statusOffset), 300);
    const auto rec = RecordOf(r);
    ASSERT_TRUE(rec.ok) << rec.error;
    EXPECT_EQ(rec.tag, "VRAXVram;");
    ASSERT_EQ(rec.values.size(), 4u);
    process_test::ExpectRunTimes(rec, before, after);
    // At least the pass seen, and at most what the block showed at the end.
    EXPECT_GE(rec.values[2], seen);
    EXPECT_LE(rec.values[2], r.Progress().passNumber);
    EXPECT_EQ(rec.values[3], 0u);
    EXPECT_EQ(r.Progress().vramErrors, 0u);
}

}  // namespace vramtest
