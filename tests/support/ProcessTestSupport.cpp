#include "ProcessTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "HostProtocol.h"

namespace process_test {

const std::vector<ForeignConfig>& ForeignOpenSslConfigs() {
    static const std::vector<ForeignConfig> configs = [] {
        const std::string dir = testing::TempDir();
        const std::string fips = dir + "vrax-fips-only.cnf";
        const std::string broken = dir + "vrax-broken.cnf";
        std::ofstream(fips) << "openssl_conf = init\n[init]\nalg_section = algs\n[algs]\ndefault_properties = fips=yes\n";
        std::ofstream(broken) << "openssl_conf = init\n[init\nalg_section = \n";
        return std::vector<ForeignConfig>{
            {"FIPS ciphers only", fips}, {"does not parse", broken}, {"a directory", dir + "."}};
    }();
    return configs;
}

vraxctl::ProcessEnd EndOf(vraxctl::EngineProcess& engine, const vraxctl::ControllerBlock& block, size_t statusOffset,
                          int64_t timeoutMs) {
    auto end = engine.Wait(timeoutMs);
    if (!end) {
        engine.Kill();
        ADD_FAILURE() << "engine did not end within " << timeoutMs << " ms";
        return {};
    }
    end->code = vraxctl::MapExitStatus(end->status,
                                       block.Valid() ? block.ExitCodeField(statusOffset) : std::optional<int64_t>{});
    return *end;
}

vraxctl::OpenedRecord ExpectPostedRecord(const vraxctl::ControllerBlock& block, size_t statusOffset,
                                         const vraxctl::ProcessEnd& end) {
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.code, 300);
    EXPECT_EQ(block.ExitCodeField(statusOffset), 300);
    const std::string sealed = block.ResultText(statusOffset);
    EXPECT_EQ(sealed.size(), 684u);
    vraxctl::OpenedRecord rec = vraxctl::OpenSealedRecord(sealed, VRAX_DEFAULT_PRIVATE_KEY);
    EXPECT_TRUE(rec.ok) << rec.error;
    return rec;
}

void ExpectRunTimes(const vraxctl::OpenedRecord& rec, int64_t before, int64_t after) {
    ASSERT_GE(rec.signedValues.size(), 2u);
    EXPECT_GE(rec.signedValues[0], before - 1000);
    EXPECT_LE(rec.signedValues[0], rec.signedValues[1]);
    EXPECT_LE(rec.signedValues[1], after);
}

void ExpectRefusedSeal(const vraxctl::ControllerBlock& block, size_t statusOffset, const vraxctl::ProcessEnd& end,
                       const std::string& stderrPath) {
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.code, 200);
    EXPECT_EQ(block.ExitCodeField(statusOffset), 200);
    EXPECT_EQ(block.Get(statusOffset + vrax::SharedBlockStatus::kResultTextLength), 0u);
    if (stderrPath.empty()) return;
    std::stringstream text;
    text << std::ifstream(stderrPath).rdbuf();
    EXPECT_NE(text.str().find("could not be sealed"), std::string::npos) << text.str();
    std::remove(stderrPath.c_str());
}

}  // namespace process_test
