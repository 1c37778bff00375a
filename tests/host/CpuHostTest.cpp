// The CPU engine's context, synchronisation, block name and settings view,
// in this process against a real shared block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ControllerBlock.h"
#include "CpuTestContext.h"
#include "TestSettings.h"

namespace {

using vrax::CpuSharedBlock;
using vrax::CpuTestContext;

class CpuHost : public ::testing::Test {
protected:
    void SetUp() override {
        ctx_ = &vrax::GetCpuTestContext();
        std::memset(ctx_->mirror, 0, sizeof ctx_->mirror);
        for (auto& it : ctx_->workerIterations) it = 0;
        runId_ = vraxctl::NewRunId("unit");
        ASSERT_TRUE(vrax::FormatBlockName(*ctx_, runId_));
    }
    bool CreateBlock(size_t bytes = CpuSharedBlock::kBytes) {
        return block_.Create("CPUVRAXShMem", runId_, bytes);
    }
    CpuTestContext* ctx_ = nullptr;
    std::string runId_;
    vraxctl::ControllerBlock block_;
};

TEST_F(CpuHost, SyncCopiesControllerPartInAndEnginePartOut) {
    ASSERT_TRUE(CreateBlock());
    block_.Set(CpuSharedBlock::kThreadCount, 7);
    block_.Set(CpuSharedBlock::CoreWorkerCount(2047), static_cast<uint64_t>(-1));
    block_.Set(CpuSharedBlock::kCurrentSlot, 999);  // engine-owned: gets overwritten
    ctx_->Set(CpuSharedBlock::kThreadCount, 1);     // controller-owned: gets refreshed
    ctx_->Set(CpuSharedBlock::kCurrentSlot, 5);
    ctx_->Set(CpuSharedBlock::CpuErrorCount(2047), 3);
    ctx_->Set(CpuSharedBlock::kMemoryMb, 77);
    ctx_->workerIterations[0] = 10;
    ctx_->workerIterations[2047] = 32;
    ctx_->workerIterations[1000] = ~0ull;  // the sum wraps

    ASSERT_TRUE(vrax::SyncSharedBlock(*ctx_));
    EXPECT_EQ(ctx_->Get(CpuSharedBlock::kThreadCount), 7u);
    EXPECT_EQ(ctx_->Get(CpuSharedBlock::CoreWorkerCount(2047)), static_cast<uint64_t>(-1));
    EXPECT_EQ(block_.Get(CpuSharedBlock::kCurrentSlot), 5u);
    EXPECT_EQ(block_.Get(CpuSharedBlock::CpuErrorCount(2047)), 3u);
    EXPECT_EQ(block_.Get(CpuSharedBlock::kMemoryMb), 77u);
    EXPECT_EQ(block_.Get(CpuSharedBlock::kTotalIterations), 41u);
    EXPECT_EQ(block_.Get(CpuSharedBlock::kThreadCount), 7u);
}

TEST_F(CpuHost, InstructionSetThreeRunsAsTwoButTheScoreSettingIsKept) {
    ASSERT_TRUE(CreateBlock());
    block_.Set(CpuSharedBlock::kInstructionSet, 3);
    block_.Set(CpuSharedBlock::kScoreInstructionSet, 3);
    ASSERT_TRUE(vrax::SyncSharedBlock(*ctx_));
    EXPECT_EQ(ctx_->Get(CpuSharedBlock::kInstructionSet), 2u);
    EXPECT_EQ(ctx_->Get(CpuSharedBlock::kScoreInstructionSet), 3u);
    EXPECT_EQ(block_.Get(CpuSharedBlock::kInstructionSet), 3u);  // the block is not rewritten
    EXPECT_EQ(vrax::GetTestSetting(vrax::keys::TortureWeak, 0), 0x100000);
}

TEST_F(CpuHost, MissingOrShortBlockIsNotTouched) {
    EXPECT_FALSE(vrax::SyncSharedBlock(*ctx_));

    // 8 bytes short, and short of the page the layout ends in. A Windows
    // section is whole pages (its size too): there only the second is short.
    const size_t layoutPage = CpuSharedBlock::kBytes / 4096 * 4096;
    for (const size_t bytes : {CpuSharedBlock::kBytes - 8, layoutPage - 8}) {
        runId_ = vraxctl::NewRunId("short");
        ASSERT_TRUE(vrax::FormatBlockName(*ctx_, runId_));
        ASSERT_TRUE(CreateBlock(bytes));
        block_.Fill(0, bytes, 0xAB);
        std::memset(ctx_->mirror, 0, sizeof ctx_->mirror);
        ctx_->Set(CpuSharedBlock::kCurrentSlot, 1);
        if (block_.Size() >= CpuSharedBlock::kBytes) {
            // Whole pages cover the layout: nothing tells it from a full block.
            EXPECT_TRUE(vrax::SyncSharedBlock(*ctx_)) << bytes;
            EXPECT_EQ(block_.Get(CpuSharedBlock::kCurrentSlot), 1u) << bytes;
            continue;
        }
        EXPECT_FALSE(vrax::SyncSharedBlock(*ctx_)) << bytes;
        EXPECT_EQ(block_.Get(CpuSharedBlock::kCurrentSlot), 0xABABABABABABABABull) << bytes;
        EXPECT_EQ(ctx_->Get(CpuSharedBlock::kThreadCount), 0u) << bytes;
    }
}

TEST_F(CpuHost, BlockNameHoldsAtMost242IdentifierCharacters) {
    CpuTestContext& ctx = *ctx_;
    EXPECT_TRUE(vrax::FormatBlockName(ctx, std::string(242, 'a')));
    EXPECT_EQ(std::strlen(ctx.blockName), 254u);
    EXPECT_FALSE(vrax::FormatBlockName(ctx, std::string(243, 'b')));
    EXPECT_EQ(ctx.blockName[12], 'a');  // unchanged by the refusal
    EXPECT_TRUE(vrax::FormatBlockName(ctx, "42"));
    EXPECT_STREQ(ctx.blockName, "CPUVRAXShMem42");
}

TEST(CpuMemoryFigure, PerWorkerTableTimesTheWholeThreadCount) {
    struct Case {
        uint64_t dataSet, memoryMode, threads, mb;
    } cases[] = {
        {1, 0, 8, 1024}, {0, 1, 8, 0},  {2, 0, 2, 448}, {2, 5, 4, 112}, {1, 2, 3, 48},
        {0, 0, 15, 120}, {3, 0, 8, 0},  {~0ull, 0, 8, 0}, {1, 0, 1ull << 33, 128ull << 33},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vrax::MemoryFigureMb(c.dataSet, c.memoryMode, c.threads), c.mb)
            << c.dataSet << " " << c.memoryMode << " " << c.threads;
}

TEST(CpuSettingsView, AnswersFromTheBlockOrTheDefault) {
    using namespace vrax::keys;
    struct Case {
        const vrax::SettingKey& key;
        uint64_t dataSet, instructionSet, loadKind, memoryMode;
        uint32_t threads;
        int32_t def, expected;
    } cases[] = {
        {MinTortureFFT, 0, 0, 0, 0, 1, 99, 4},
        {MinTortureFFT, 1, 0, 0, 0, 1, 99, 2048},
        {MinTortureFFT, 2, 0, 1, 0, 1, 99, 8192},
        {MinTortureFFT, 3, 0, 0, 0, 1, 99, -1},
        {MaxTortureFFT, 0, 0, 0, 0, 1, 99, 13},
        {MaxTortureFFT, 1, 0, 0, 0, 1, 99, 8192},
        {MaxTortureFFT, 1, 0, 1, 0, 1, 99, 2048},
        {MaxTortureFFT, 2, 0, 0, 0, 1, 99, 16384},
        {MaxTortureFFT, 9, 0, 0, 0, 1, 99, -1},
        {TortureTime, 1, 0, 0, 0, 1, 15, 5},
        {TortureTime, 1, 0, 1, 0, 1, 15, 9999999},
        {ForcedExponent, 1, 0, 0, 0, 1, 7, -1},
        {ForcedExponent, 0, 0, 1, 0, 1, 7, 82031},
        {ForcedExponent, 1, 0, 1, 0, 1, 7, 39151585},
        {ForcedExponent, 2, 0, 1, 0, 1, 7, 140000001},
        {ForcedExponent, 3, 0, 1, 0, 1, 7, -1},
        {TortureMem, 2, 0, 0, 1, 4, 8, 112},
        {TortureMem, 0, 0, 0, 1, 4, 8, 0},
        {TortureMem, 2, 0, 0, 2, 2, 8, 448},
        {TortureMem, 1, 0, 0, 0, 8, 8, 1024},
        {TortureMem, 5, 0, 0, 0, 8, 8, 0},
        {TortureWeak, 0, 0, 0, 0, 1, 5, 0x12C000},
        {TortureWeak, 0, 1, 0, 0, 1, 5, 0x128000},
        {TortureWeak, 0, 2, 0, 0, 1, 5, 0x100000},
        {TortureWeak, 0, 3, 0, 0, 1, 5, 0x12C000},  // 3 never reaches the view in a run
        {TortureWeak, 0, 7, 0, 0, 1, 5, 0x12C000},
        {TortureTestThreads, 1, 2, 1, 1, 8, 1, 1},
        {TortureThreadsPerTest, 1, 2, 1, 1, 8, 3, 3},
        {TortureAlternateInPlace, 0, 0, 0, 0, 1, 1, 1},
        {CpuSpeed, 1, 2, 1, 1, 8, 99, 99},
        {CpuSupportsAVX2, 1, 2, 1, 1, 8, 99, 99},
        {CpuL2CacheSize, 1, 2, 1, 1, 8, 1280, 1280},
        {NumCPUs, 1, 2, 1, 1, 8, 15, 15},
    };
    for (const auto& c : cases) {
        vrax::SettingsInputs in{c.dataSet, c.instructionSet, c.loadKind, c.memoryMode, c.threads};
        EXPECT_EQ(vrax::AnswerTestSetting(c.key, c.def, in), c.expected)
            << c.key.name << " dataSet " << c.dataSet << " instructionSet " << c.instructionSet << " loadKind "
            << c.loadKind << " memoryMode " << c.memoryMode;
    }
}

TEST(CpuSettingsView, KeysAreComparedByIdentityAndTextSettingsAreNeverFound) {
    const vrax::SettingKey lookalike{"MinTortureFFT"};
    vrax::SettingsInputs in{1, 0, 0, 0, 1};
    EXPECT_EQ(vrax::AnswerTestSetting(lookalike, 42, in), 42);
    std::string brand = "kept";
    EXPECT_FALSE(vrax::GetTestSettingText(vrax::keys::CpuBrand, &brand));
    EXPECT_EQ(brand, "kept");
}

}  // namespace
