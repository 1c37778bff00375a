// The GPU memory engine as a real process driven through the test
// controller, on pocl, with or without the test layer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ControllerBlock.h"
#include "EngineProcess.h"
#include "ProcessTestSupport.h"
#include "RecordOpener.h"
#include "VramEngine.h"
#include "VramProcessRun.h"
#include "VramTestSupport.h"
#include "vrax/platform/Clock.h"

namespace {

using vraxctl::kVramEngine;

using vramtest::ExpectCleanStopWithRecord;
using vramtest::RecordOf;
using vramtest::VramRun;

TEST(VramEngineProcess, StartUpCodes) {
    const int platforms = vramtest::PlatformCount();
    ASSERT_GT(platforms, 0);
    struct Case {
        const char* what;
        std::vector<std::string> env;
        bool block;
        vraxctl::VramSettings settings;
        int args;  // 1: the run id; 0: none; 2: two; 3: an id too long for the name
        int64_t code;
    } cases[] = {
        {"no argument", {}, true, {0, 0, 2}, 0, 333},
        {"two arguments", {}, true, {0, 0, 2}, 2, 333},
        {"identifier too long", {}, true, {0, 0, 2}, 3, 333},
        {"no block", {}, false, {}, 1, 1},
        {"platform index = count", {}, true, {uint64_t(platforms), 0, 2}, 1, 3},
        {"platform index far out", {}, true, {uint64_t{1} << 63, 0, 2}, 1, 3},
        {"platform count fails", {"VRAM_TEST_LAYER=failplatforms=count"}, true, {0, 0, 2}, 1, 4},
        {"platform list fails", {"VRAM_TEST_LAYER=failplatforms=list"}, true, {0, 0, 2}, 1, 6},
        {"pocl alone has no GPU", {"-u", "OPENCL_LAYERS"}, true, {0, 0, 2}, 1, 9},
        {"layer leaves the type", {"VRAM_TEST_LAYER=cpu"}, true, {0, 0, 2}, 1, 9},
        {"device index = count", {}, true, {0, 1, 2}, 1, 9},
        {"program creation fails", {"VRAM_TEST_LAYER=failprogram"}, true, {0, 0, 2}, 1, 1},
        {"a kernel is missing", {"VRAM_TEST_LAYER=failkernel=CheckModuloPair"}, true, {0, 0, 2}, 1, 1},
        {"the program does not build", {"VRAM_TEST_LAYER=failbuild"}, true, {0, 0, 2}, 1, 2},
        {"the second unit does not build", {"VRAM_TEST_LAYER=failbuild=2;maxalloc=2097152"}, true, {0, 0, 4}, 1, 2},
    };
    std::vector<std::unique_ptr<VramRun>> runs;
    for (const Case& c : cases) {
        auto r = std::make_unique<VramRun>();
        if (c.block) {
            ASSERT_TRUE(r->CreateBlock(c.settings)) << c.what;
        }
        std::vector<std::string> args;
        if (c.args == 1) args = {r->runId};
        if (c.args == 2) args = {r->runId, "x"};
        if (c.args == 3) args = {std::string(237, 'i')};
        ASSERT_TRUE(r->Start(c.env, args)) << c.what;
        runs.push_back(std::move(r));
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const auto end = runs[i]->End(60000);
        EXPECT_TRUE(end.exited);
        EXPECT_EQ(end.code, cases[i].code);
        if (cases[i].block) {
            // Start-up codes never reach the block.
            EXPECT_EQ(runs[i]->block.ExitCodeField(kVramEngine.statusOffset), 0);
            EXPECT_EQ(runs[i]->Progress().passNumber, 0u);
        }
    }
}

TEST(VramEngineProcess, APlatformIndexChangedDuringTheListQueryEndsWith7) {
    VramRun r;
    ASSERT_TRUE(r.CreateBlock({0, 0, 2}));
    const std::string marker = testing::TempDir() + "vram-marker-" + r.runId;
    std::remove(marker.c_str());
    // The layer holds the list query for 3 s; the watcher refreshes the
    // settings meanwhile.
    ASSERT_TRUE(r.Start({"VRAM_TEST_LAYER=pauseplatforms=3000", "VRAM_TEST_LAYER_MARKER=" + marker}));
    ASSERT_TRUE(r.WaitFor(20000, [&] { return std::ifstream(marker).good(); }));
    r.block.Set(vrax::VramSharedBlock::kPlatformIndex, 1000);
    const auto end = r.End(20000);
    EXPECT_EQ(end.code, 7);
    EXPECT_EQ(r.block.ExitCodeField(kVramEngine.statusOffset), 0);
    std::remove(marker.c_str());
}

TEST(VramEngineProcess, AStopBeforeTheAllocationGivesARecordOfPassZero) {
    VramRun r;
    ASSERT_TRUE(r.CreateBlock({0, 0, 2}));
    const std::string marker = testing::TempDir() + "vram-marker-" + r.runId;
    std::remove(marker.c_str());
    ASSERT_TRUE(r.Start({"VRAM_TEST_LAYER=pausebuild=30000", "VRAM_TEST_LAYER_MARKER=" + marker}));
    ASSERT_TRUE(r.WaitFor(20000, [&] { return std::ifstream(marker).good(); }));
    EXPECT_EQ(r.Progress().passNumber, 0u);
    r.block.RequestStop(true);
    const auto end = r.End(10000);
    EXPECT_EQ(end.code, 300);
    const auto rec = RecordOf(r);
    ASSERT_TRUE(rec.ok) << rec.error;
    ASSERT_EQ(rec.values.size(), 4u);
    EXPECT_EQ(rec.values[2], 0u);
    EXPECT_EQ(rec.values[3], 0u);
    EXPECT_EQ(r.Progress().testedMb, 0u);
    std::remove(marker.c_str());
}

TEST(VramEngineProcess, AMissingLoaderEndsWith20AfterTheMessage) {
    // A private mount namespace hides the loader from this run only.
    std::string loader;
    {
        ASSERT_GT(vramtest::PlatformCount(), 0);
        std::ifstream maps("/proc/self/maps");
        std::string line;
        while (std::getline(maps, line)) {
            const size_t at = line.find('/');
            if (at != std::string::npos && line.find("libOpenCL.so") != std::string::npos) {
                loader = line.substr(at);
                break;
            }
        }
    }
    ASSERT_FALSE(loader.empty());
    const std::string out = testing::TempDir() + "vram-no-loader-" + std::to_string(getpid()) + ".txt";
    vraxctl::EngineProcess probe;
    ASSERT_TRUE(probe.Start("/usr/bin/unshare", {"-rm", "/bin/sh", "-c", "mount --bind /dev/null \"$1\"", "sh", loader}));
    const auto probeEnd = probe.Wait(10000);
    if (!probeEnd || !probeEnd->exited || probeEnd->status != 0)
        GTEST_SKIP() << "no private mount namespace to hide the loader in";

    VramRun r;
    ASSERT_TRUE(r.CreateBlock({0, 0, 2}));
    ASSERT_TRUE(r.engine.Start("/usr/bin/unshare",
                               {"-rm", "/bin/sh", "-c", "mount --bind /dev/null \"$1\" && exec \"$2\" \"$3\" > \"$4\"",
                                "sh", loader, VRAMCHECK_PATH, r.runId, out}));
    const auto end = r.End(20000);
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.code, 20);
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "could not load the dynamic library\n");
    EXPECT_EQ(r.block.ExitCodeField(kVramEngine.statusOffset), 0);
    std::remove(out.c_str());
}

TEST(VramEngineProcess, NothingToTestStillCountsPasses) {
    VramRun r;
    ASSERT_TRUE(r.CreateBlock({0, 0, 0}));
    ASSERT_TRUE(r.Start());
    EXPECT_TRUE(r.WaitFor(20000, [&] { return r.Progress().passNumber > 1000; }));
    const auto p = r.Progress();
    EXPECT_EQ(p.testedMb, 0u);
    EXPECT_EQ(p.vramErrors, 0u);
    r.block.RequestStop(false);
    const auto end = r.End(10000);
    EXPECT_EQ(end.code, 200);
    EXPECT_EQ(r.block.ExitCodeField(kVramEngine.statusOffset), 200);
    EXPECT_EQ(r.block.Get(kVramEngine.statusOffset + vrax::SharedBlockStatus::kResultTextLength), 0u);
}


TEST(VramEngineProcess, AnInjectedErrorReachesTheBlockAndTheRecord) {
    VramRun r;
    ASSERT_TRUE(r.CreateBlock({0, 0, 2}));
    // One flipped bit in the first pass's random-block check, none after.
    ASSERT_TRUE(r.Start({"VRAM_TEST_LAYER=flip=CheckRandomBlocks/1/12345/6"}));
    ASSERT_TRUE(r.WaitFor(120000, [&] { return r.Progress().passNumber >= 3; }));
    EXPECT_EQ(r.Progress().vramErrors, 1u);
    EXPECT_EQ(r.Progress().testedMb, 2u);
    r.block.RequestStop(true);
    const auto end = r.End(10000);
    EXPECT_EQ(end.code, 300);
    const auto rec = RecordOf(r);
    ASSERT_TRUE(rec.ok) << rec.error;
    ASSERT_EQ(rec.values.size(), 4u);
    EXPECT_EQ(rec.values[3], 1u);
}

TEST(VramEngineProcess, TwoHundredFiftySixMibPassAfterPassAndARecordOfThePassInProgress) {
    VramRun r;
    ASSERT_TRUE(r.CreateBlock({0, 0, 256}));
    const int64_t before = vrax::platform::SystemTimeMs();
    ASSERT_TRUE(r.Start());
    ASSERT_TRUE(r.WaitFor(10000, [&] { return r.Progress().passNumber >= 1; }));
    EXPECT_EQ(r.Progress().testedMb, 256u);
    ASSERT_TRUE(r.WaitFor(170000, [&] { return r.Progress().passNumber >= 2; }));
    const uint64_t seen = r.Progress().passNumber;
    EXPECT_EQ(r.Progress().vramErrors, 0u);
    ExpectCleanStopWithRecord(r, seen, before);
}

// The watcher ends the run while the main thread is still choosing the
// device or building the program: the end must not tear OpenCL down under
// it, and the block and the process must agree on the code.
TEST(VramEngineProcess, AStopRequestedAtStartEndsCleanly) {
    std::vector<std::unique_ptr<VramRun>> runs;
    for (int i = 0; i < 8; ++i) {
        auto r = std::make_unique<VramRun>();
        ASSERT_TRUE(r->CreateBlock({0, 0, 2}));
        r->block.RequestStop(i % 2 == 1);
        ASSERT_TRUE(r->Start());
        runs.push_back(std::move(r));
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE("run " + std::to_string(i));
        const int64_t code = i % 2 == 1 ? 300 : 200;
        const auto end = runs[i]->End(30000);
        EXPECT_TRUE(end.exited) << "signal " << end.status;
        EXPECT_EQ(end.status, code % 256);
        EXPECT_EQ(runs[i]->block.ExitCodeField(kVramEngine.statusOffset), code);
        if (code == 300) {
            const auto rec = RecordOf(*runs[i]);
            EXPECT_TRUE(rec.ok) << rec.error;
        }
    }
}

// Every controller-written field at the edges of its slot. The layer gives
// a device of 9 MiB in units of 2 MiB, so a request beyond it tests what
// fits. -1 is 2^64-1's bits.
TEST(VramEngineProcess, EveryControllerFieldAtItsEdgesHasADefinedOutcome) {
    using vrax::SharedBlockHeader;
    using vrax::VramSharedBlock;
    enum Outcome { kRuns, kStartCode, kGone };
    struct Row {
        const char* field;
        size_t offset;
        uint64_t value;
        Outcome outcome;
        int64_t code;       // the start-up code, or the code at the stop
        uint64_t testedMb;  // for the runs
    };
    const uint64_t kEdges[] = {0, (uint64_t{1} << 31) - 1, uint64_t{1} << 32, uint64_t{1} << 63, ~uint64_t{0}};
    std::vector<Row> rows;
    for (uint64_t v : kEdges) {
        rows.push_back({"controllerPid", SharedBlockHeader::kControllerPid, v, kGone, 400, 0});
        rows.push_back({"runKind", SharedBlockHeader::kRunKind, v, kRuns, 200, 2});
        rows.push_back({"resultWanted", SharedBlockHeader::kResultWanted, v, kRuns, 200, 2});
        if (v != 0)  // 0 is every other row's value
            rows.push_back({"stopRequest", SharedBlockHeader::kStopRequest, v, kRuns, 200, 2});
        const Outcome chosen = v == 0 ? kRuns : kStartCode;
        rows.push_back({"platformIndex", VramSharedBlock::kPlatformIndex, v, chosen, v == 0 ? 200 : 3, 2});
        rows.push_back({"deviceIndex", VramSharedBlock::kDeviceIndex, v, chosen, v == 0 ? 200 : 9, 2});
        // Only the low 32 bits: 2^32 and 2^63 ask for nothing.
        rows.push_back({"testMb", VramSharedBlock::kTestMb, v, kRuns, 200, static_cast<uint32_t>(v) == 0 ? 0u : 8u});
    }
    const std::string layer = "VRAM_TEST_LAYER=maxalloc=2097152;memlimit=" + std::to_string(9 << 20);

    struct Live {
        const Row* row;
        std::unique_ptr<VramRun> run;
    };
    auto start = [&](const Row& row) {
        Live l{&row, std::make_unique<VramRun>()};
        EXPECT_TRUE(l.run->CreateBlock({0, 0, 2}));
        l.run->block.Set(row.offset, row.value);
        // Without a controller the main thread waits in the build, so the
        // watcher's end comes while it is inside OpenCL.
        EXPECT_TRUE(l.run->Start({row.outcome == kGone ? layer + ";pausebuild=30000" : layer}));
        return l;
    };
    auto trace = [](const Row& r) { return testing::Message() << r.field << " = " << r.value; };

    // The quick ends and the controller rows at once; the runs a few at a
    // time, the first alone: pocl can trip over its own kernel cache when
    // several processes fill an empty one at once.
    std::vector<Live> ending;
    std::vector<const Row*> runs;
    for (const Row& r : rows) {
        if (r.outcome == kRuns)
            runs.push_back(&r);
        else
            ending.push_back(start(r));
    }
    for (size_t first = 0, batch = 1; first < runs.size(); first += batch, batch = 8) {
        std::vector<Live> running;
        for (size_t i = first; i < std::min(runs.size(), first + batch); ++i) running.push_back(start(*runs[i]));
        for (Live& l : running) {
            SCOPED_TRACE(trace(*l.row));
            // A pass finished: the watcher has read the settings meanwhile.
            EXPECT_TRUE(l.run->WaitFor(90000, [&] { return l.run->Progress().passNumber >= 2; }));
            EXPECT_TRUE(l.run->engine.Running());
            EXPECT_EQ(l.run->Progress().testedMb, l.row->testedMb);
            l.run->block.Set(SharedBlockHeader::kStopRequest, 1);
        }
        for (Live& l : running) {
            SCOPED_TRACE(trace(*l.row));
            const auto end = l.run->End(20000);
            EXPECT_TRUE(end.exited) << "signal " << end.status;
            EXPECT_EQ(end.code, l.row->code);
            EXPECT_EQ(l.run->block.ExitCodeField(kVramEngine.statusOffset), l.row->code);
        }
    }
    for (Live& l : ending) {
        SCOPED_TRACE(trace(*l.row));
        const auto end = l.run->End(60000);
        EXPECT_TRUE(end.exited) << "signal " << end.status;
        EXPECT_EQ(end.code, l.row->code);
        EXPECT_EQ(l.run->block.ExitCodeField(kVramEngine.statusOffset), l.row->outcome == kGone ? 400 : 0);
    }
}

}  // namespace
