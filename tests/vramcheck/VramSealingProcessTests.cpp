// The GPU memory engine's sealed record on a machine whose OpenSSL set-up is
// not ours, and the end of a run whose record cannot be sealed; on Linux and
// under Wine.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ProcessTestSupport.h"
#include "VramProcessRun.h"
#include "VramTestSupport.h"

namespace {

using vraxctl::kVramEngine;
using vramtest::VramRun;

// An OpenSSL configuration another program installed leaves the seal as it
// is: OpenSSL would obey it in its default context.
TEST(VramEngineSealing, TheUsersOpenSslConfigurationLeavesTheRecordSealed) {
    VRAM_NEEDS_LAYER();
    const auto& configs = process_test::ForeignOpenSslConfigs();
    std::vector<std::unique_ptr<VramRun>> runs;
    for (const process_test::ForeignConfig& config : configs) {
        auto r = std::make_unique<VramRun>();
        ASSERT_TRUE(r->CreateBlock({0, 0, 2}));
        ASSERT_TRUE(r->Start({"OPENSSL_CONF=" + config.path}));
        runs.push_back(std::move(r));
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(configs[i].what);
        VramRun& r = *runs[i];
        ASSERT_TRUE(r.WaitFor(60000, [&] { return r.Progress().passNumber >= 1; }));
        r.block.RequestStop(true);
        const auto rec = process_test::ExpectPostedRecord(r.block, kVramEngine.statusOffset, r.End(20000));
        EXPECT_EQ(rec.tag, "VRAXVram;");
    }
}

// The record cannot be sealed: the run ends as a stop without result.
TEST(VramEngineSealing, ARecordThatCannotBeSealedEndsAsAStopWithoutResult) {
    VRAM_NEEDS_LAYER();
    VramRun r;
    ASSERT_TRUE(r.CreateBlock({0, 0, 0}));
    const std::string err = testing::TempDir() + "vram-no-seal-" + r.runId + ".txt";
    ASSERT_TRUE(r.engine.Start(VRAMCHECK_SEAL_REFUSED_PATH, {r.runId}, {}, err));
    ASSERT_TRUE(r.WaitFor(20000, [&] { return r.Progress().passNumber >= 1; }));
    r.block.RequestStop(true);
    process_test::ExpectRefusedSeal(r.block, kVramEngine.statusOffset, r.End(10000), err);
}

}  // namespace
