// The GPU memory engine's context, block name and synchronisation, in this
// process against a real shared block.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ControllerBlock.h"
#include "VramEngine.h"
#include "VramTestContext.h"
#include "vrax/platform/Text.h"

namespace {

using vrax::VramSharedBlock;

class VramHost : public ::testing::Test {
protected:
    void SetUp() override {
        ctx_ = &vrax::GetVramTestContext();
        std::memset(ctx_->mirror, 0, sizeof ctx_->mirror);
        runId_ = vraxctl::NewRunId("vunit");
        ASSERT_TRUE(vrax::FormatBlockName(*ctx_, vrax::platform::Utf8ToUtf16(runId_)));
    }
    vrax::VramTestContext* ctx_ = nullptr;
    std::string runId_;
    vraxctl::ControllerBlock block_;
};

TEST_F(VramHost, SyncCopiesSettingsInAndResultsOut) {
    ASSERT_TRUE(block_.Create(vraxctl::kVramEngine.namePattern, runId_, vraxctl::kVramEngine.blockBytes));
    vraxctl::WriteVramSettings(block_, {3, 4, 0x1234500000100ull});
    block_.Set(VramSharedBlock::kPassNumber, 99);  // engine-owned: overwritten
    ctx_->Set(VramSharedBlock::kPlatformIndex, 7);  // controller-owned: refreshed
    ctx_->Set(VramSharedBlock::kPassNumber, 5);
    ctx_->Set(VramSharedBlock::kVramErrors, 6);
    ctx_->Set(VramSharedBlock::kTestedMb, 256);
    ASSERT_TRUE(vrax::SyncSharedBlock(*ctx_));
    EXPECT_EQ(ctx_->Get(VramSharedBlock::kPlatformIndex), 3u);
    EXPECT_EQ(ctx_->Get(VramSharedBlock::kDeviceIndex), 4u);
    EXPECT_EQ(ctx_->Get(VramSharedBlock::kTestMb), 0x1234500000100ull);
    const vraxctl::VramProgress progress = vraxctl::ReadVramProgress(block_);
    EXPECT_EQ(progress.passNumber, 5u);
    EXPECT_EQ(progress.vramErrors, 6u);
    EXPECT_EQ(progress.testedMb, 256u);
    EXPECT_EQ(block_.Get(VramSharedBlock::kPlatformIndex), 3u);
}

TEST_F(VramHost, MissingOrShortBlockIsNotTouched) {
    EXPECT_FALSE(vrax::SyncSharedBlock(*ctx_));
    ASSERT_TRUE(block_.Create(vraxctl::kVramEngine.namePattern, runId_, VramSharedBlock::kBytes - 8));
    block_.Fill(0, VramSharedBlock::kBytes - 8, 0xAB);
    ctx_->Set(VramSharedBlock::kPassNumber, 1);
    EXPECT_FALSE(vrax::SyncSharedBlock(*ctx_));
    EXPECT_EQ(block_.Get(VramSharedBlock::kPassNumber), 0xABABABABABABABABull);
    EXPECT_EQ(ctx_->Get(VramSharedBlock::kPlatformIndex), 0u);
}

TEST_F(VramHost, BlockNameHoldsAtMost236IdentifierCharacters) {
    vrax::VramTestContext& ctx = *ctx_;
    const std::u16string longest(236, u'\u00e9');
    ASSERT_TRUE(vrax::FormatBlockName(ctx, longest));
    EXPECT_EQ(std::u16string(ctx.blockName), u"VRAXVRAMCHECKShMem" + longest);
    EXPECT_FALSE(vrax::FormatBlockName(ctx, longest + u"x"));
    EXPECT_EQ(std::u16string(ctx.blockName), u"VRAXVRAMCHECKShMem" + longest);  // untouched
    EXPECT_FALSE(vrax::FormatBlockName(ctx, std::u16string(u"a\0b", 3)));
}

}  // namespace
