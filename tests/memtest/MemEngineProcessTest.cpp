// The memory engine as a real process driven through the test controller.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ControllerBlock.h"
#include "EngineProcess.h"
#include "MemEngine.h"
#include "MemTestPlatform.h"
#include "RecordOpener.h"
#include "ProcessTestSupport.h"
#include "vrax/platform/Clock.h"
#include "vrax/platform/Memory.h"

namespace {

using vrax::MemSharedBlock;
using vraxctl::kMemEngine;

struct EngineRun {
    std::string runId = vraxctl::NewRunId("mem");
    vraxctl::ControllerBlock block;
    vraxctl::EngineProcess engine;

    bool Start(const vraxctl::MemSettings& s, uint64_t runKind = 0, const std::string& stdoutPath = {},
               const char* program = VRAXMEMTEST_PATH) {
        // A test may have created the block to write suite entries first.
        if (!block.Valid() && !block.Create(kMemEngine.namePattern, runId, kMemEngine.blockBytes)) return false;
        block.WriteHeader(vraxctl::OwnProcessId(), runKind, 0, 0);
        vraxctl::WriteMemSettings(block, s);
        return engine.Start(program, {runId}, stdoutPath);
    }
    vraxctl::MemFigures Figures() const { return vraxctl::ReadMemFigures(block); }
    // Polls until `done` holds or the engine ends; false on timeout.
    template <class F>
    bool WaitFor(F done, int64_t timeoutMs) {
        const int64_t end = vrax::platform::MonotonicNs() + timeoutMs * 1000000;
        while (vrax::platform::MonotonicNs() < end) {
            if (done(Figures())) return true;
            if (!engine.Running()) return done(Figures());
            vrax::platform::SleepMs(20);
        }
        return false;
    }
    vraxctl::ProcessEnd End(int64_t timeoutMs) {
        return process_test::EndOf(engine, block, kMemEngine.statusOffset, timeoutMs);
    }
};

// For runs judged by the process end alone, without the block's code. A process that has not ended
// within ten seconds gives 0, which none of the callers expects.
int64_t EndOf(vraxctl::EngineProcess& p) {
    auto end = p.Wait(10000);
    EXPECT_TRUE(end && end->exited);
    return end ? end->code : 0;
}

using memtest::AllowedCpus;

TEST(MemEngineProcess, WrongArgumentCountEndsWith333AndLeavesTheBlock) {
    vraxctl::ControllerBlock block;
    const std::string id = vraxctl::NewRunId("args");
    ASSERT_TRUE(block.Create(kMemEngine.namePattern, id, kMemEngine.blockBytes));
    block.Fill(0, kMemEngine.blockBytes, 0x5A);
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {id, id}, {std::string(239, 'x')}}) {
        vraxctl::EngineProcess p;
        ASSERT_TRUE(p.Start(VRAXMEMTEST_PATH, args));
        EXPECT_EQ(EndOf(p), 333);
        EXPECT_EQ(p.Wait(0)->status, vraxctl::ExitStatusFor(333));
    }
    EXPECT_EQ(block.GetText(0, kMemEngine.blockBytes), std::string(kMemEngine.blockBytes, '\x5A'));
}

// The first setting is the thread count and the third the memory per thread in MiB. Four threads
// of 3 MiB make 12 MiB, or three chunks of 4 MiB, too few for one each. The large values are read
// as signed 32-bit numbers, -1 and -2.
TEST(MemEngineProcess, SetUpRefusalsEndWith33) {
    struct Case {
        const char* name;
        vraxctl::MemSettings settings;
    } cases[] = {
        {"fewer chunks than threads", {4, 4, 3, 0, 0}},
        {"no threads", {0, 4, 64, 0, 0}},
        {"negative memory", {2, 2, 0xFFFFFFFFull, 0, 0}},
        {"negative threads", {0xFFFFFFFEull, 2, 64, 0, 0}},
    };
    // All engines are started first and awaited afterwards, so they run side by side.
    std::vector<std::unique_ptr<EngineRun>> runs;
    for (const auto& c : cases) {
        runs.push_back(std::make_unique<EngineRun>());
        ASSERT_TRUE(runs.back()->Start(c.settings)) << c.name;
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i]->End(10000).code, 33) << cases[i].name;
        // The entry's own return: nothing reaches the block.
        EXPECT_EQ(runs[i]->Figures().exitCode, 0) << cases[i].name;
        EXPECT_EQ(runs[i]->Figures().poolMb, 0) << cases[i].name;
    }
    // Without a block the settings read as zero: no threads, the same end.
    vraxctl::EngineProcess p;
    ASSERT_TRUE(p.Start(VRAXMEMTEST_PATH, {vraxctl::NewRunId("absent")}));
    EXPECT_EQ(EndOf(p), 33);
}

// The parameter picks the kernel family in the settings: 0 for SSE, 1 for AVX.
class StressRun : public ::testing::TestWithParam<uint64_t> {};

TEST_P(StressRun, OnEveryProcessorPublishesCyclesAndARecord) {
    const std::vector<int> cpus = AllowedCpus();
    ASSERT_FALSE(cpus.empty());
    const int n = static_cast<int>(cpus.size());
    // A few hundred MiB per thread, at most 4 GiB in all.
    const uint64_t mb = std::max<uint64_t>(8, std::min<uint64_t>(256, (4096 / n) / 4 * 4));
    EngineRun r;
    const int64_t before = vrax::platform::SystemTimeMs();
    ASSERT_TRUE(r.Start({static_cast<uint64_t>(n), static_cast<uint64_t>(n), mb, GetParam(), 0}));
    ASSERT_TRUE(r.WaitFor([&](const auto& f) { return f.poolMb != 0; }, 10000));
    EXPECT_EQ(r.Figures().poolMb, static_cast<int64_t>(n * mb));

    // Pinned one per processor, one step below normal priority.
    ASSERT_TRUE(r.WaitFor([&](const auto& f) { return f.stressCycles >= 1; }, 60000));
    if (const auto tasks = memtest::Tasks(r.engine.Pid())) {
        std::set<std::string> pinned;
        int workers = 0;
        int mainNice = 0;
        for (const memtest::TaskInfo& t : *tasks)
            if (t.main) mainNice = t.nice;
        for (const memtest::TaskInfo& t : *tasks) {
            if (t.nice == mainNice + 1) {
                ++workers;
                pinned.insert(t.cpus);
            }
        }
        EXPECT_EQ(workers, n);
        std::set<std::string> expected;
        for (int c : cpus) expected.insert(std::to_string(c));
        EXPECT_EQ(pinned, expected);
    }

    const uint64_t first = r.Figures().stressCycles;
    ASSERT_TRUE(r.WaitFor([&](const auto& f) { return f.stressCycles > first; }, 60000));
    EXPECT_EQ(r.Figures().stressErrors, 0u);

    // The workers go on while the watcher writes the record, so the block may
    // show a later count than the record: the record holds at least what was
    // published before the stop and at most what the block shows at the end.
    const uint64_t seen = r.Figures().stressCycles;
    r.block.RequestStop(true);
    // Every worker must reach its next check on a machine other programs load.
    auto end = r.End(60000);
    const int64_t after = vrax::platform::SystemTimeMs();
    EXPECT_EQ(end.status, vraxctl::ExitStatusFor(300));
    EXPECT_EQ(end.code, 300);
    const auto f = r.Figures();
    EXPECT_EQ(f.exitCode, 300);
    const std::string sealed = r.block.ResultText(kMemEngine.statusOffset);
    ASSERT_EQ(sealed.size(), 684u);
    auto rec = vraxctl::OpenSealedRecord(sealed, VRAX_DEFAULT_PRIVATE_KEY);
    ASSERT_TRUE(rec.ok) << rec.error;
    EXPECT_EQ(rec.tag, "VRAXMem;");
    ASSERT_EQ(rec.values.size(), 4u);
    process_test::ExpectRunTimes(rec, before, after);
    EXPECT_GE(rec.values[2], seen);
    EXPECT_LE(rec.values[2], f.stressCycles);
    EXPECT_GT(rec.values[2], first);
    EXPECT_EQ(rec.values[3], 0u);
}

INSTANTIATE_TEST_SUITE_P(Families, StressRun, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param == 1 ? "Avx" : "Sse"; });

// Two threads of 8 MiB give the 16 MiB awaited below. The stop is sent only then, so it meets an
// engine that is already set up.
TEST(MemEngineProcess, StopWithoutResultEndsWith200) {
    EngineRun r;
    ASSERT_TRUE(r.Start({2, 2, 8, 1, 0}));
    ASSERT_TRUE(r.WaitFor([](const auto& f) { return f.poolMb == 16; }, 10000));  // 4 chunks
    r.block.RequestStop(false);
    EXPECT_EQ(r.End(10000).code, 200);
    EXPECT_EQ(r.Figures().exitCode, 200);
    EXPECT_EQ(r.block.ResultText(kMemEngine.statusOffset), "");
}

// Far more than the machine has: the pool stops at what leaves 1 GiB free.
// The stress road publishes the pool before its fill, and the stop follows
// at once, so the memory is held for a second or two only.
TEST(MemEngineProcess, StressRunTooMuchMemoryShowsWhatWasTaken) {
    const auto avail = vrax::platform::AvailablePhysicalBytes();
    ASSERT_TRUE(avail.has_value());
    // The shift by 22 counts whole 4 MiB chunks and the factor turns them back into MiB. With 9
    // GiB available, 8 GiB remain, which are 2048 chunks or 8192 MiB.
    const int64_t capMb = static_cast<int64_t>((*avail - (uint64_t{1} << 30)) >> 22) * 4;
    EngineRun r;
    ASSERT_TRUE(r.Start({2, 2, 100'000'000, 0, 0}));
    ASSERT_TRUE(r.WaitFor([](const auto& f) { return f.poolMb != 0; }, 10000));
    // The stop goes out before any check, so a failed expectation does not prolong the time the
    // memory is held.
    r.block.RequestStop(true);
    const int64_t poolMb = r.Figures().poolMb;
    EXPECT_LT(poolMb, 200'000'000);
    EXPECT_EQ(poolMb % 4, 0);
    // Available memory changes between the reading here and the engine's own, so the pool may fall
    // a quarter short of the estimate or exceed it by 1 GiB.
    EXPECT_GT(poolMb, capMb * 3 / 4);
    EXPECT_LE(poolMb, capMb + 1024);
    EXPECT_EQ(r.End(10000).code, 300);
    auto rec = vraxctl::OpenSealedRecord(r.block.ResultText(kMemEngine.statusOffset), VRAX_DEFAULT_PRIVATE_KEY);
    ASSERT_TRUE(rec.ok) << rec.error;
    ASSERT_EQ(rec.values.size(), 4u);
    EXPECT_EQ(rec.values[2], 0u);  // still filling: no cycle yet
    EXPECT_EQ(rec.values[3], 0u);
}

// The engine's standard output, sent to a file.
struct CapturedOutput {
    std::string path = testing::TempDir() + "memtest-out-" + vraxctl::NewRunId("o");
    ~CapturedOutput() { std::remove(path.c_str()); }
    bool Start(EngineRun& r, const vraxctl::MemSettings& s, uint64_t runKind) { return r.Start(s, runKind, path); }
    std::string Text() const {
        // Text mode: a Windows line end reads as "\n".
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
};

// A sealed record opened, with its fields.
vraxctl::OpenedRecord Record(const EngineRun& r) {
    auto rec = vraxctl::OpenSealedRecord(r.block.ResultText(kMemEngine.statusOffset), VRAX_DEFAULT_PRIVATE_KEY);
    // The function returns a value, so the fatal ASSERT forms cannot be used here. Callers
    // therefore assert the number of fields before they index them.
    EXPECT_TRUE(rec.ok) << rec.error;
    EXPECT_EQ(rec.tag, "VRAXMem;");
    return rec;
}

// The parameter is the benchmark type, the fifth setting. Run kind 1 selects the benchmark road in
// place of the stress run.
class BenchmarkRun : public ::testing::TestWithParam<uint64_t> {};

// Ten seconds of each type on two threads of 8 MiB; the score in the block
// is the record's, and nothing is printed.
TEST_P(BenchmarkRun, EndsWith300AndItsScoreIsTheRecords) {
    EngineRun r;
    CapturedOutput out;
    const int64_t t0 = vrax::platform::MonotonicNs();
    ASSERT_TRUE(out.Start(r, {2, 2, 8, 0, GetParam()}, 1));
    ASSERT_TRUE(r.WaitFor([](const auto& f) { return f.poolMb == 16; }, 10000));
    EXPECT_EQ(r.Figures().score, 0u);
    const auto end = r.End(40000);
    const double seconds = (vrax::platform::MonotonicNs() - t0) / 1e9;
    EXPECT_EQ(end.status, vraxctl::ExitStatusFor(300));
    EXPECT_EQ(end.code, 300);
    const auto f = r.Figures();
    EXPECT_EQ(f.exitCode, 300);
    EXPECT_GT(f.score, 2u);
    EXPECT_EQ(f.stressCycles, 0u);
    const auto rec = Record(r);
    ASSERT_EQ(rec.values.size(), 1u);
    EXPECT_EQ(rec.values[0], f.score);
    EXPECT_GE(seconds, 10.0);
    EXPECT_LT(seconds, 30.0);
    EXPECT_EQ(out.Text(), "");
}

std::string TypeName(const ::testing::TestParamInfo<uint64_t>& info) {
    static const char* const kNames[] = {"Read", "Write", "Mixed"};
    return kNames[info.param];
}
INSTANTIATE_TEST_SUITE_P(Types, BenchmarkRun, ::testing::Values(0, 1, 2), TypeName);

// Type 7 matches no benchmark. The pool is still set up and the record posted with 300, unlike
// type 3, the suite, which takes no pool and ends with 200.
TEST(MemEngineProcess, BenchmarkOfAnotherTypeScoresZeroAndStillPosts) {
    EngineRun r;
    ASSERT_TRUE(r.Start({2, 2, 8, 0, 7}, 1));
    EXPECT_EQ(r.End(10000).code, 300);
    const auto f = r.Figures();
    EXPECT_EQ(f.exitCode, 300);
    EXPECT_EQ(f.score, 0u);
    EXPECT_EQ(f.poolMb, 16);
    const auto rec = Record(r);
    // The raw fields still contain the added offset, whose plain value comes last. A score of zero
    // therefore makes both fields equal.
    ASSERT_EQ(rec.raw.size(), 2u);
    EXPECT_EQ(rec.raw[0], rec.raw[1]);  // d;d
}

// The benchmark's record cannot be sealed: 300 would claim a posted record.
TEST(MemEngineProcess, BenchmarkWhoseRecordCannotBeSealedEndsWith200) {
    EngineRun r;
    ASSERT_TRUE(r.Start({2, 2, 8, 0, 7}, 1, {}, VRAXMEMTEST_SEAL_REFUSED_PATH));
    process_test::ExpectRefusedSeal(r.block, kMemEngine.statusOffset, r.End(20000));
}

// An OpenSSL configuration another program installed leaves the seal as it
// is: OpenSSL would obey it in its default context.
TEST(MemEngineProcess, TheUsersOpenSslConfigurationLeavesTheBenchmarkRecordSealed) {
    for (const process_test::ForeignConfig& config : process_test::ForeignOpenSslConfigs()) {
        SCOPED_TRACE(config.what);
        EngineRun r;
        {
            process_test::OpenSslConfScope conf(config.path);
            ASSERT_TRUE(r.Start({2, 2, 8, 0, 7}, 1));
        }
        const auto rec = process_test::ExpectPostedRecord(r.block, kMemEngine.statusOffset, r.End(20000));
        EXPECT_EQ(rec.tag, "VRAXMem;");
    }
}

// Stopped with a result before the benchmark ends: the stress record with
// no cycles and no errors.
TEST(MemEngineProcess, BenchmarkStoppedWithResultPostsTheStressRecord) {
    EngineRun r;
    ASSERT_TRUE(r.Start({2, 2, 8, 0, 0}, 1));
    ASSERT_TRUE(r.WaitFor([](const auto& f) { return f.poolMb == 16; }, 10000));
    // The pool has just appeared and the benchmark needs ten seconds, so the stop arrives well
    // before its end.
    r.block.RequestStop(true);
    EXPECT_EQ(r.End(10000).code, 300);
    EXPECT_EQ(r.Figures().score, 0u);
    const auto rec = Record(r);
    ASSERT_EQ(rec.values.size(), 4u);
    EXPECT_EQ(rec.values[2], 0u);
    EXPECT_EQ(rec.values[3], 0u);
}

// A latency, a read and a write entry: each slot filled, one console line
// per bandwidth entry, the record d;d and 200.
TEST(MemEngineProcess, SuiteFillsItsSlotsAndEndsWith200) {
    EngineRun r;
    CapturedOutput out;
    ASSERT_TRUE(r.block.Create(kMemEngine.namePattern, r.runId, kMemEngine.blockBytes));
    vraxctl::WriteMemSuite(r.block, {{0, 64, 1, 0, 0}, {1, 256, 0, 0, 0}, {2, 128, 0, 1, 1}});
    ASSERT_TRUE(out.Start(r, {2, 2, 8, 0, 3}, 1));
    const auto end = r.End(60000);
    EXPECT_EQ(end.code, 200);
    const auto f = r.Figures();
    EXPECT_EQ(f.exitCode, 200);
    EXPECT_EQ(f.suiteEntriesDone, 3u);
    EXPECT_EQ(f.poolMb, 0);  // no pool for the suite
    EXPECT_EQ(f.score, 0u);
    EXPECT_GT(f.suiteResults[0], 0);       // ns x 100
    EXPECT_LT(f.suiteResults[0], 100000);  // 64 KiB per line: a cache, well under 1 us
    // GB/s x 100; under a sanitizer, which checks every access, only a figure.
#ifdef VRAX_SANITIZED
    constexpr int64_t kBandwidthFloor = 0;
#else
    constexpr int64_t kBandwidthFloor = 100;
#endif
    EXPECT_GT(f.suiteResults[1], kBandwidthFloor);
    EXPECT_GT(f.suiteResults[2], kBandwidthFloor);
    for (size_t i = 3; i < f.suiteResults.size(); ++i) EXPECT_EQ(f.suiteResults[i], 0) << i;
    const auto rec = Record(r);
    ASSERT_EQ(rec.raw.size(), 2u);
    EXPECT_EQ(rec.raw[0], rec.raw[1]);
    const std::string text = out.Text();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m,
                                 std::regex("bandwidth \\(256kB Read\\) :  ([0-9.e+]+)GB / s\n"
                                            "bandwidth \\(128kB Write\\) :  ([0-9.e+]+)GB / s\n")))
        << text;
    // The line gives the rate to six significant digits, the slot its
    // hundredths cut off: 155.5197 prints as 155.52 and fills 15551. The slot
    // must lie within the printed figure's last half digit.
    for (size_t i = 1; i <= 2; ++i) {
        const double printed = std::stod(m[i].str());
        const double halfDigit = 0.5 * std::pow(10.0, std::floor(std::log10(printed)) - 5);
        EXPECT_NEAR(static_cast<double>(f.suiteResults[i]), printed * 100.0, halfDigit * 100.0 + 1.0) << m[i].str();
    }
}

// No entries, a refused entry, an unknown kind: quick ends with 200.
TEST(MemEngineProcess, SuiteWithoutMeasurementsPostsDd) {
    struct Case {
        const char* name;
        std::vector<vraxctl::MemSuiteEntry> entries;
        uint64_t threads;
        std::vector<int64_t> slots;
    } cases[] = {
        {"no entries", {}, 2, {}},
        {"refused and unknown", {{1, 1, 0, 0, 0}, {5, 64, 0, 0, 0}, {2, 1, 0, 0, 2}}, 8, {-100, -100, -100}},
        // More threads than any machine could start, shared buffer or not.
        {"huge thread count", {{1, 64, 0, 0, 1}, {2, 64, 0, 1, 1}, {1, 1048576, 0, 0, 0}}, 0x7FFFFFFF,
         {-100, -100, -100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRun r;
        CapturedOutput out;
        ASSERT_TRUE(r.block.Create(kMemEngine.namePattern, r.runId, kMemEngine.blockBytes));
        vraxctl::WriteMemSuite(r.block, c.entries);
        ASSERT_TRUE(out.Start(r, {c.threads, 2, 8, 0, 3}, 1));
        EXPECT_EQ(r.End(10000).code, 200);
        const auto f = r.Figures();
        EXPECT_EQ(f.exitCode, 200);
        EXPECT_EQ(f.suiteEntriesDone, c.entries.size());
        for (size_t i = 0; i < c.slots.size(); ++i) EXPECT_EQ(f.suiteResults[i], c.slots[i]) << i;
        const auto rec = Record(r);
        ASSERT_EQ(rec.raw.size(), 2u);
        EXPECT_EQ(rec.raw[0], rec.raw[1]);
        EXPECT_EQ(f.score, 0u);
        EXPECT_EQ(out.Text(), "");
    }
}

}  // namespace

namespace {

// The real ten seconds of the watcher: a controller that is not there.
TEST(MemEngineProcessSlow, ControllerPidZeroEndsWith400) {
    EngineRun r;
    ASSERT_TRUE(r.block.Create(kMemEngine.namePattern, r.runId, kMemEngine.blockBytes));
    // EngineRun::Start is passed over on purpose: it would write this process's id into the
    // header, while here the controller's id has to stay zero.
    vraxctl::WriteMemSettings(r.block, {1, 1, 8, 0, 0});
    const int64_t t0 = vrax::platform::MonotonicNs();
    ASSERT_TRUE(r.engine.Start(VRAXMEMTEST_PATH, {r.runId}));
    auto end = r.End(40000);
    const double seconds = (vrax::platform::MonotonicNs() - t0) / 1e9;
    EXPECT_EQ(end.code, 400);
    EXPECT_EQ(r.Figures().exitCode, 400);
    // The pool was set up, so the engine was already at work when the watcher ended it.
    EXPECT_EQ(r.Figures().poolMb, 8);
    EXPECT_GT(seconds, 9.0);
    // Tear-down on a loaded machine (idle-priority workers) may add seconds.
    EXPECT_LT(seconds, 30.0);
}

}  // namespace

namespace {

// A controller that has ended: its id names no running process (on Windows
// the ended process is still there, held open, with its exit code).
TEST(MemEngineProcessSlow, ControllerThatEndedEndsWith400) {
    vraxctl::EngineProcess gone;
    ASSERT_TRUE(gone.Start(VRAXMEMTEST_PATH, {}));
    ASSERT_EQ(EndOf(gone), 333);
    EngineRun r;
    ASSERT_TRUE(r.block.Create(kMemEngine.namePattern, r.runId, kMemEngine.blockBytes));
    r.block.WriteHeader(static_cast<uint32_t>(gone.Pid()), 0, 0, 0);
    vraxctl::WriteMemSettings(r.block, {1, 1, 8, 0, 0});
    const int64_t t0 = vrax::platform::MonotonicNs();
    ASSERT_TRUE(r.engine.Start(VRAXMEMTEST_PATH, {r.runId}));
    ASSERT_TRUE(r.WaitFor([](const auto& f) { return f.poolMb == 8; }, 10000));
    auto end = r.End(40000);
    const double seconds = (vrax::platform::MonotonicNs() - t0) / 1e9;
    EXPECT_EQ(end.code, 400);
    EXPECT_EQ(end.status, vraxctl::ExitStatusFor(400));
    EXPECT_EQ(r.Figures().exitCode, 400);
    EXPECT_GT(seconds, 9.0);
    EXPECT_LT(seconds, 30.0);
}

}  // namespace
