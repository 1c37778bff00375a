// The shared watcher, exit and post routines against a scripted engine and
// scripted operating-system services: no real time passes.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>

#include "HostProtocol.h"

namespace {

using vrax::SharedBlockHeader;
using vrax::SharedBlockStatus;

struct FakeContext {
    alignas(64) uint64_t mirror[(96 + SharedBlockStatus::kBytes) / 8] = {};
};

struct Script {
    std::deque<bool> liveness;  // one answer per liveness test; empty = alive
    std::deque<bool> syncs;     // one answer per synchronisation; empty = success
    int passes = 0;
    int syncCalls = 0;
    int sleeps = 0;
    int records = 0;
    bool recordSealed = true;  // what the final-record writer reports
    int claims = 0;
    std::vector<std::string> reports;
    std::vector<uint32_t> sleepsMs;
    std::function<void(FakeContext&, int pass)> onSleep;
    FakeContext* ctx = nullptr;
};
Script g;

struct Exited {
    int32_t code;
};

struct FakeEngine {
    using Context = FakeContext;
    static constexpr size_t kStatusOffset = 96;
    static constexpr bool kRetryingPost = false;
    static void* Mirror(Context& c) { return c.mirror; }
    static bool SyncSharedBlock(Context&) {
        ++g.syncCalls;
        if (g.syncs.empty()) return true;
        bool r = g.syncs.front();
        g.syncs.pop_front();
        return r;
    }
    static bool WriteFinalRecord(Context&) {
        ++g.records;
        return g.recordSealed;
    }
};
struct FakeRetryingEngine : FakeEngine {
    static constexpr bool kRetryingPost = true;
};

struct FakeServices {
    static bool IsControllerAlive(uint32_t) {
        ++g.passes;
        if (g.liveness.empty()) return true;
        bool r = g.liveness.front();
        g.liveness.pop_front();
        return r;
    }
    static void Sleep(uint32_t ms) {
        ++g.sleeps;
        g.sleepsMs.push_back(ms);
        if (g.onSleep) g.onSleep(*g.ctx, g.passes);
    }
    static void ClaimEnd() { ++g.claims; }
    [[noreturn]] static void Terminate(int32_t code) { throw Exited{code}; }
    static void Report(const char* line) { g.reports.emplace_back(line); }
};

using Host = vrax::Host<FakeEngine, FakeServices>;
using RetryHost = vrax::Host<FakeRetryingEngine, FakeServices>;

class HostProtocol : public ::testing::Test {
protected:
    void SetUp() override {
        g = Script{};
        g.ctx = &ctx;
    }
    void SetHeader(size_t off, uint64_t v) { vrax::StoreSlot(ctx.mirror, off, v); }
    int64_t ExitField() { return static_cast<int64_t>(vrax::LoadSlot(ctx.mirror, 96)); }
    template <class H>
    int32_t RunWatcher() {
        try {
            H::WatchController(ctx);
        } catch (const Exited& e) {
            return e.code;
        }
        ADD_FAILURE() << "watcher returned";
        return -1;
    }
    FakeContext ctx;
};

TEST_F(HostProtocol, StopEndsWith300AndRecordOnlyWhenResultWantedIsOne) {
    struct Case {
        uint64_t resultWanted;
        int32_t code;
        int records;
    } cases[] = {{1, 300, 1}, {0, 200, 0}, {2, 200, 0}};
    for (const auto& c : cases) {
        SetUp();
        SetHeader(SharedBlockHeader::kStopRequest, 1);
        SetHeader(SharedBlockHeader::kResultWanted, c.resultWanted);
        EXPECT_EQ(RunWatcher<Host>(), c.code) << c.resultWanted;
        EXPECT_EQ(g.records, c.records);
        EXPECT_EQ(ExitField(), c.code);
        EXPECT_EQ(g.passes, 1);
        EXPECT_EQ(g.sleeps, 0);  // a stop seen in the first pass does not wait
    }
}

// 300 would tell the controller that a record was posted.
TEST_F(HostProtocol, ARecordThatCannotBeSealedEndsAsAStopWithoutResult) {
    unsigned char* status = reinterpret_cast<unsigned char*>(ctx.mirror) + 96;
    std::memset(status + SharedBlockStatus::kResultText, 'x', 8);
    SetHeader(SharedBlockHeader::kStopRequest, 1);
    SetHeader(SharedBlockHeader::kResultWanted, 1);
    g.recordSealed = false;
    EXPECT_EQ(RunWatcher<Host>(), 200);
    EXPECT_EQ(g.records, 1);  // the writer was asked and refused
    EXPECT_EQ(ExitField(), 200);
    ASSERT_EQ(g.reports.size(), 1u);
    EXPECT_NE(g.reports[0].find("could not be sealed"), std::string::npos) << g.reports[0];
    EXPECT_EQ(vrax::LoadSlot(ctx.mirror, 96 + SharedBlockStatus::kResultTextLength), 0u);
    EXPECT_EQ(status[SharedBlockStatus::kResultText], 'x');

    // A sealed record says nothing on standard error.
    SetUp();
    SetHeader(SharedBlockHeader::kStopRequest, 1);
    SetHeader(SharedBlockHeader::kResultWanted, 1);
    EXPECT_EQ(RunWatcher<Host>(), 300);
    EXPECT_TRUE(g.reports.empty());
}

TEST_F(HostProtocol, OnlyStopRequestOneStops) {
    SetHeader(SharedBlockHeader::kStopRequest, 2);
    g.onSleep = [this](FakeContext&, int pass) {
        if (pass == 5) SetHeader(SharedBlockHeader::kStopRequest, 1);
    };
    EXPECT_EQ(RunWatcher<Host>(), 200);
    EXPECT_EQ(g.passes, 6);
    for (uint32_t ms : g.sleepsMs) EXPECT_EQ(ms, 1000u);
}

TEST_F(HostProtocol, EleventhFailedLivenessTestInARowEndsWith400) {
    g.liveness.assign(11, false);
    EXPECT_EQ(RunWatcher<Host>(), 400);
    EXPECT_EQ(g.passes, 11);
    EXPECT_EQ(ExitField(), 400);
    EXPECT_EQ(g.records, 0);
}

TEST_F(HostProtocol, ALiveAnswerResetsTheFailureCount) {
    std::deque<bool> answers(10, false);
    answers.push_back(true);
    answers.insert(answers.end(), 10, false);
    answers.push_back(true);
    answers.insert(answers.end(), 11, false);
    g.liveness = answers;
    EXPECT_EQ(RunWatcher<Host>(), 400);
    EXPECT_EQ(g.passes, 33);
}

TEST_F(HostProtocol, StopSeenInThePassOfTheEleventhFailureEndsWith400) {
    g.liveness.assign(11, false);
    SetHeader(SharedBlockHeader::kResultWanted, 1);
    g.onSleep = [this](FakeContext&, int pass) {
        if (pass == 10) SetHeader(SharedBlockHeader::kStopRequest, 1);
    };
    EXPECT_EQ(RunWatcher<Host>(), 400);
    EXPECT_EQ(g.records, 0);
}

TEST_F(HostProtocol, FailedSynchronisationsInTheWatcherAreIgnored) {
    g.syncs.assign(5, false);
    g.onSleep = [this](FakeContext&, int pass) {
        if (pass == 4) SetHeader(SharedBlockHeader::kStopRequest, 1);
    };
    EXPECT_EQ(RunWatcher<Host>(), 200);
    EXPECT_EQ(g.passes, 5);
}

TEST_F(HostProtocol, ExitWithCodeStoresTheCodeSignExtended) {
    try {
        Host::ExitWithCode(ctx, -222);
    } catch (const Exited& e) {
        EXPECT_EQ(e.code, -222);
    }
    EXPECT_EQ(ExitField(), -222);
    EXPECT_EQ(g.syncCalls, 1);
    EXPECT_EQ(g.claims, 1);  // the end is claimed before the code is stored
}

TEST_F(HostProtocol, PostZeroFillsTheTextFieldAndStoresTheLength) {
    unsigned char* status = reinterpret_cast<unsigned char*>(ctx.mirror) + 96;
    std::memset(status + SharedBlockStatus::kResultText, 'x', SharedBlockStatus::kResultTextBytes);
    EXPECT_TRUE(Host::PostScore(ctx, 1234, "sealed"));
    EXPECT_EQ(vrax::LoadSlot(ctx.mirror, 96 + SharedBlockStatus::kScore), 1234u);
    EXPECT_EQ(vrax::LoadSlot(ctx.mirror, 96 + SharedBlockStatus::kResultTextLength), 6u);
    EXPECT_EQ(std::memcmp(status + SharedBlockStatus::kResultText, "sealed", 6), 0);
    for (size_t i = 6; i < SharedBlockStatus::kResultTextBytes; ++i)
        ASSERT_EQ(status[SharedBlockStatus::kResultText + i], 0) << i;

    // A text longer than the field is cut to it, never written past it.
    std::string huge(3000, 'y');
    Host::PostResultText(ctx, huge);
    EXPECT_EQ(vrax::LoadSlot(ctx.mirror, 96 + SharedBlockStatus::kResultTextLength), 2048u);
    EXPECT_EQ(status[SharedBlockStatus::kResultText + 2047], 'y');
}

TEST_F(HostProtocol, OneAttemptPostReportsFailureAndGoesOn) {
    g.syncs = {false};
    EXPECT_FALSE(Host::PostResultText(ctx, "t"));
    EXPECT_EQ(g.syncCalls, 1);
    EXPECT_EQ(g.sleeps, 0);
}

TEST_F(HostProtocol, RetryingPostSucceedsOnTheTenthRetry) {
    g.syncs.assign(10, false);
    g.syncs.push_back(true);
    EXPECT_TRUE(RetryHost::PostResultText(ctx, "t"));
    EXPECT_EQ(g.syncCalls, 11);
    EXPECT_EQ(g.sleeps, 10);
    for (uint32_t ms : g.sleepsMs) EXPECT_EQ(ms, 200u);
}

TEST_F(HostProtocol, RetryingPostEndsWith500AfterElevenFailures) {
    g.syncs.assign(12, false);
    int32_t code = 0;
    try {
        RetryHost::PostResultText(ctx, "t");
    } catch (const Exited& e) {
        code = e.code;
    }
    EXPECT_EQ(code, 500);
    EXPECT_EQ(g.syncCalls, 12);  // 11 for the post, 1 by the exit
    EXPECT_EQ(ExitField(), 500);
}

}  // namespace
