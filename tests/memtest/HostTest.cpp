// The memory engine's host side in process: block name, synchronisation
// directions, the stress record and the entry's refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "ControllerBlock.h"
#include "EngineProcess.h"
#include "MemEngine.h"
#include "MemEntry.h"
#include "MemTestContext.h"
#include "vrax/platform/Clock.h"
#include "vrax/platform/Text.h"

namespace {

using namespace vrax;

// The fixed prefix is 16 characters, so a 238-character id gives a name of 254, which is 255 with
// its terminating zero. One character more is refused.
TEST(MemHost, BlockNameFitsIn255Characters) {
    MemTestContext& ctx = GetMemTestContext();
    ASSERT_TRUE(FormatBlockName(ctx, u"abc"));
    EXPECT_EQ(std::u16string(ctx.blockName), u"VRAXMEMTESTShMemabc");
    ASSERT_TRUE(FormatBlockName(ctx, std::u16string(238, u'x')));
    EXPECT_EQ(std::u16string(ctx.blockName).size(), 254u);
    EXPECT_FALSE(FormatBlockName(ctx, std::u16string(239, u'y')));
    // The refused call must leave the previous name whole, with no cut-off name in the context.
    EXPECT_EQ(std::u16string(ctx.blockName), u"VRAXMEMTESTShMem" + std::u16string(238, u'x'));
}

// The first argument is the program name and the second the run id. A missing id, an extra
// argument and an id one character too long for the block name share the same code, because none
// of them leads to a usable block.
TEST(MemHost, EntryRefusesWrongArgumentCounts) {
    EXPECT_EQ(VraxMemtestMain({}), 333);
    EXPECT_EQ(VraxMemtestMain({u"VraxMemtest"}), 333);
    EXPECT_EQ(VraxMemtestMain({u"VraxMemtest", u"a", u"b"}), 333);
    EXPECT_EQ(VraxMemtestMain({u"VraxMemtest", std::u16string(239, u'z')}), 333);
}

TEST(MemHost, SyncCopiesSettingsInAndResultsOut) {
    MemTestContext& ctx = GetMemTestContext();
    const std::string id = vraxctl::NewRunId("sync");
    vraxctl::ControllerBlock block;
    ASSERT_TRUE(block.Create(vraxctl::kMemEngine.namePattern, id, MemSharedBlock::kBytes));
    ASSERT_TRUE(FormatBlockName(ctx, platform::Utf8ToUtf16(id)));
    block.Fill(0, MemSharedBlock::kBytes, 0x11);
    std::memset(ctx.mirror, 0x22, sizeof ctx.mirror);
    ASSERT_TRUE(SyncSharedBlock(ctx));
    const auto* mirror = reinterpret_cast<const unsigned char*>(ctx.mirror);
    for (size_t i = 0; i < MemSharedBlock::kBytes; ++i) {
        const unsigned char want = i < MemSharedBlock::kControllerWrittenEnd ? 0x11 : 0x22;
        ASSERT_EQ(mirror[i], want) << i;
        ASSERT_EQ(static_cast<unsigned char>(block.GetText(i, 1)[0]), want) << i;
    }
    // A block smaller than the layout is refused and left alone.
    vraxctl::ControllerBlock small;
    const std::string smallId = vraxctl::NewRunId("small");
    ASSERT_TRUE(small.Create(vraxctl::kMemEngine.namePattern, smallId, MemSharedBlock::kBytes - 8));
    ASSERT_TRUE(FormatBlockName(ctx, platform::Utf8ToUtf16(smallId)));
    if (small.Size() >= MemSharedBlock::kBytes) {
        // Windows maps whole pages: the short block reads as a page that
        // covers the layout, and nothing lies past the view.
        EXPECT_TRUE(SyncSharedBlock(ctx));
    } else {
        EXPECT_FALSE(SyncSharedBlock(ctx));
        EXPECT_EQ(small.Get(MemSharedBlock::kStatus), 0u);
    }
    ASSERT_TRUE(FormatBlockName(ctx, u"absent-block"));
    EXPECT_FALSE(SyncSharedBlock(ctx));
}

// Every number in the record has the last argument added, and that argument itself closes the
// line. With 42, three cycles become 45 and zero errors become 42. With 0 the plain values show.
TEST(MemHost, StressRecordFields) {
    MemTestContext& ctx = GetMemTestContext();
    // The other tests get their context from the same call, so the start time is put back and the
    // counters are cleared at the end.
    const int64_t saved = ctx.startMs;
    ctx.startMs = 1700000000000;
    ctx.highestCycles = 3;
    ctx.totalErrors = 0;
    EXPECT_EQ(StressRecordText(ctx, 1700000005000, 42), "VRAXMem;1700000000042;1700000005042;45;42;42");
    ctx.totalErrors = 7;
    EXPECT_EQ(StressRecordText(ctx, 1700000005000, 0), "VRAXMem;1700000000000;1700000005000;3;7;0");
    ctx.startMs = saved;
    ctx.highestCycles = 0;
    ctx.totalErrors = 0;
}

// The memory engine retries a post: with the block gone it gives up after
// eleven synchronisations (about two seconds) and ends with 500.
TEST(MemHostDeathTest, PostToAVanishedBlockEndsWith500) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int64_t t0 = platform::MonotonicNs();
    EXPECT_EXIT(
        {
            MemTestContext& ctx = GetMemTestContext();
            FormatBlockName(ctx, u"vanished-block");
            MemHost::PostResultText(ctx, "text");
            std::exit(0);
        },
        ::testing::ExitedWithCode(vraxctl::ExitStatusFor(500)), "");
    // Ten pauses of 200 ms between the eleven attempts.
    EXPECT_GE(platform::MonotonicNs() - t0, 2'000'000'000);
}

}  // namespace
