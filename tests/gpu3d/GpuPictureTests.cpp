// Pictures the engine draws on the software renderer: the compare square,
// a frame of the scene, the compare pass and the check loop's count.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "DeviceSetup.h"
#include "FrameLoop.h"
#include "FurMesh.h"
#include "GpuTestContext.h"
#include "GpuTestSupport.h"
#include "Quads.h"
#include "SceneGlobals.h"

namespace {

using namespace vrax;
using gpu3dtest::ReadTarget;

constexpr int kW = 1024, kH = 768;
constexpr float kOpaqueBlack[4] = {0, 0, 0, 1};
constexpr float kTransparentBlack[4] = {0, 0, 0, 0};

// Frame timers on a clock the test sets; microsecond ticks.
int64_t fakeNow = 0;
int64_t FakeClock() { return fakeNow; }
void AtSeconds(double s) { fakeNow = static_cast<int64_t>(s * 1e6); }

class Picture : public ::testing::Test {
protected:
    void SetUp() override {
        SetFrameClock({&FakeClock, 1000000});
        ASSERT_TRUE(gpu3dtest::EnsureScene()) << "no OpenGL 4.5 device";
        targets = g_compareTargets;
    }
    // A sampled texture holding `texels`.
    gfx::ShaderResourceView* Upload(const std::vector<uint8_t>& texels) {
        gfx::Texture2DDesc desc;
        desc.width = kW;
        desc.height = kH;
        desc.format = gfx::Format::R8G8B8A8_UNORM;
        desc.bindFlags = gfx::kBindShaderResource;
        gfx::SubresourceData data{texels.data(), kW * 4, 0};
        gfx::Texture2D* texture = nullptr;
        gfx::ShaderResourceView* view = nullptr;
        EXPECT_TRUE(gfx::Succeeded(g_device->CreateTexture2D(desc, &data, &texture)));
        EXPECT_TRUE(gfx::Succeeded(g_device->CreateShaderResourceView(texture, &view)));
        textures.push_back(texture);
        views.push_back(view);
        return view;
    }
    void DrawInto(RenderTarget& target, gfx::ShaderResourceView* view) {
        g_context->ClearRenderTargetView(target.rtv, kOpaqueBlack);
        g_context->OMSetRenderTargets(target.rtv);
        DrawCompareSquare(view);
    }
    void TearDown() override {
        for (auto* v : views) v->Release();
        for (auto* t : textures) t->Release();
    }
    static std::vector<uint8_t> Noise(uint32_t seed) {
        std::mt19937 gen(seed);
        std::vector<uint8_t> texels(size_t(kW) * kH * 4);
        for (auto& b : texels) b = static_cast<uint8_t>(gen());
        return texels;
    }
    CompareTargets* targets = nullptr;
    std::vector<gfx::Texture2D*> textures;
    std::vector<gfx::ShaderResourceView*> views;
};

TEST_F(Picture, CompareSquareReproducesATextureExactly) {
    const std::vector<uint8_t> texels = Noise(7);
    DrawInto(targets->frameTarget, Upload(texels));
    EXPECT_TRUE(ReadTarget(targets->frameTarget) == texels);
}

bool Differs(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int x, int y) {
    return std::memcmp(&a[(size_t(y) * kW + x) * 4], &b[(size_t(y) * kW + x) * 4], 3) != 0;
}

TEST_F(Picture, TheFurRingStandsInFrontOfTheBackgroundWhereTheCameraPutsIt) {
    GetGpuTestContext().Set(GpuSharedBlock::kRenderMode, 0);
    AnimateFurMesh(*g_furMesh, 0.0);
    g_context->ClearRenderTargetView(targets->referenceTarget.rtv, kOpaqueBlack);
    g_context->OMSetRenderTargets(targets->referenceTarget.rtv);
    DrawBackground();
    const std::vector<uint8_t> background = ReadTarget(targets->referenceTarget);
    RenderFrame();
    const std::vector<uint8_t> frame = ReadTarget(targets->displayTarget);
    if (const char* dir = std::getenv("GPU3D_PICTURES")) {
        gpu3dtest::WritePpm(std::string(dir) + "/background.ppm", background, kW, kH);
        gpu3dtest::WritePpm(std::string(dir) + "/frame.ppm", frame, kW, kH);
    }
    // The background is opaque and tiles: no texel of it is black.
    size_t black = 0;
    for (size_t i = 0; i < background.size(); i += 4) black += background[i] + background[i + 1] + background[i + 2] == 0;
    EXPECT_EQ(black, 0u);
    // Coarse map of the picture, 16 x 12 cells of 64 x 64 pixels sampled at
    // their centres: '#' where the ring covers the background. A ring about
    // 8 units across 14.5 units in front of the eye fills the middle of the
    // picture, a little right of centre; its fur leaves only a small hole.
    const char* expected[12] = {
        ".......###......", ".....#######....", "....#########...", "...##########...",
        "...###########..", "...###########..", "...###########..", "...###########..",
        "...##########...", "....#########...", ".....#######....", ".......###......",
    };
    std::string got;
    int mismatches = 0;
    for (int cy = 0; cy < 12; ++cy) {
        for (int cx = 0; cx < 16; ++cx) {
            const bool ring = Differs(frame, background, cx * 64 + 32, cy * 64 + 32);
            got += ring ? '#' : '.';
            mismatches += ring != (expected[cy][cx] == '#');
        }
        got += '\n';
    }
    // The fur's soft edge may move a border cell or two.
    EXPECT_LE(mismatches, 6) << got;
    EXPECT_FALSE(Differs(frame, background, 512, 384)) << "the hole shows the background";
    EXPECT_FALSE(Differs(frame, background, 5, 5));
    EXPECT_FALSE(Differs(frame, background, 1018, 762));
}

TEST_F(Picture, ShaderLevelsOutsideZeroToSixDrawWithLevelSeven) {
    GetGpuTestContext().Set(GpuSharedBlock::kRenderMode, 2);
    auto frameAt = [&](int32_t level) {
        g_furMesh->shaderLevel = level;
        RenderFrame();
        return ReadTarget(targets->displayTarget);
    };
    const std::vector<uint8_t> seven = frameAt(7);
    EXPECT_TRUE(frameAt(8) == seven);
    EXPECT_TRUE(frameAt(-1) == seven);
    EXPECT_FALSE(frameAt(0) == seven);
}

TEST_F(Picture, ComparePassMarksExactlyTheDifferingPixels) {
    const std::vector<uint8_t> reference = Noise(11);
    std::vector<uint8_t> frame = reference;
    // Changed texels, one of them in its alpha only.
    const std::vector<std::pair<int, int>> changed = {{0, 0}, {1023, 0}, {0, 767}, {1023, 767}, {500, 300}, {501, 300}};
    for (size_t i = 0; i < changed.size(); ++i) {
        const auto [x, y] = changed[i];
        frame[(size_t(y) * kW + x) * 4 + (i == 4 ? 3 : 0)] ^= 0x01;
    }
    DrawInto(targets->referenceTarget, Upload(reference));
    DrawInto(targets->frameTarget, Upload(frame));
    g_context->ClearRenderTargetView(targets->accumulationTargetA.rtv, kTransparentBlack);
    g_context->ClearRenderTargetView(targets->accumulationTargetB.rtv, kTransparentBlack);
    g_context->OMSetRenderTargets(targets->accumulationTargetA.rtv);
    DrawComparePass(targets->referenceTarget.srv, targets->frameTarget.srv, targets->accumulationTargetB.srv);
    const std::vector<uint8_t> marks = ReadTarget(targets->accumulationTargetA);
    std::vector<uint8_t> expected(marks.size(), 0);
    for (const auto& [x, y] : changed) std::memset(&expected[(size_t(y) * kW + x) * 4], 255, 3);
    EXPECT_TRUE(marks == expected);
    EXPECT_EQ(CountDifferingPixels(marks.data(), kW * kH), static_cast<int64_t>(changed.size()));

    // An equal frame marks nothing new and keeps the earlier marks.
    DrawInto(targets->frameTarget, Upload(reference));
    g_context->OMSetRenderTargets(targets->accumulationTargetB.rtv);
    DrawComparePass(targets->referenceTarget.srv, targets->frameTarget.srv, targets->accumulationTargetA.srv);
    EXPECT_TRUE(ReadTarget(targets->accumulationTargetB) == expected);
}

TEST_F(Picture, CheckLoopCountsNothingThenExactlyAKnownDifference) {
    GpuTestContext& ctx = GetGpuTestContext();
    ctx.Set(GpuSharedBlock::kRenderMode, 1);
    ctx.Set(GpuSharedBlock::kDifferingPixelCount, 77);
    // As after set-up, whatever another test of this process left.
    g_context->ClearRenderTargetView(targets->accumulationTargetA.rtv, kTransparentBlack);
    g_context->ClearRenderTargetView(targets->accumulationTargetB.rtv, kTransparentBlack);
    // Six reference frames, then check frames through two read-backs.
    AtSeconds(1.0);
    for (int i = 0; i < 6; ++i) {
        EXPECT_FALSE(GetFrameLoopState().referenceReady) << i;
        RenderFrame();
    }
    EXPECT_TRUE(GetFrameLoopState().referenceReady);
    for (double t : {5.0, 5.1, 5.2, 5.3, 5.4}) {
        AtSeconds(t);
        RenderFrame();
    }
    EXPECT_EQ(ctx.Get(GpuSharedBlock::kDifferingPixelCount), 0u) << "a read-back of equal frames";

    // The same scene against a reference that differs in a few texels.
    std::vector<uint8_t> reference = ReadTarget(targets->referenceTarget);
    const int moved[][2] = {{3, 4}, {700, 50}, {512, 384}, {1000, 700}};
    for (const auto& p : moved) reference[(size_t(p[1]) * kW + p[0]) * 4 + 1] ^= 0x20;
    DrawInto(targets->referenceTarget, Upload(reference));
    for (double t : {10.0, 10.1, 10.2, 10.3}) {
        AtSeconds(t);
        RenderFrame();
        EXPECT_EQ(ctx.Get(GpuSharedBlock::kDifferingPixelCount), 0u) << t;
    }
    AtSeconds(10.4);
    RenderFrame();
    EXPECT_EQ(ctx.Get(GpuSharedBlock::kDifferingPixelCount), 4u);
    EXPECT_EQ(ctx.highestErrors.load(), 4u);
    EXPECT_EQ(targets->differingPixelTotal, 4);
}

TEST_F(Picture, ReenteringCheckModeTakesAFreshReferenceAfterTheRingMoved) {
    GpuTestContext& ctx = GetGpuTestContext();
    ResetFrameLoopState();
    g_context->ClearRenderTargetView(targets->accumulationTargetA.rtv, kTransparentBlack);
    g_context->ClearRenderTargetView(targets->accumulationTargetB.rtv, kTransparentBlack);
    const int32_t totalBefore = targets->differingPixelTotal;
    ctx.Set(GpuSharedBlock::kDifferingPixelCount, 77);
    AnimateFurMesh(*g_furMesh, 0.0);
    // A reference of the ring at rest, then one animated frame that turns it.
    ctx.Set(GpuSharedBlock::kRenderMode, 1);
    AtSeconds(1.0);
    for (int i = 0; i < 6; ++i) RenderFrame();
    ASSERT_TRUE(GetFrameLoopState().referenceReady);
    const std::vector<uint8_t> firstReference = ReadTarget(targets->referenceTarget);
    ctx.Set(GpuSharedBlock::kRenderMode, 0);
    AnimateFurMesh(*g_furMesh, 2.0);
    RenderFrame();
    // Back in check mode: six new reference frames before any check frame.
    ctx.Set(GpuSharedBlock::kRenderMode, 1);
    for (int i = 0; i < 6; ++i) {
        RenderFrame();
        EXPECT_FALSE(i < 5 && GetFrameLoopState().referenceReady) << i;
    }
    ASSERT_TRUE(GetFrameLoopState().referenceReady);
    EXPECT_FALSE(ReadTarget(targets->referenceTarget) == firstReference) << "the ring has moved";
    // Copy at the bucket change, read-back four frames later.
    for (double t : {5.0, 5.1, 5.2, 5.3, 5.4}) {
        AtSeconds(t);
        RenderFrame();
    }
    // 77 stays until a read-back publishes the total.
    EXPECT_EQ(targets->differingPixelTotal, totalBefore);
    EXPECT_EQ(ctx.Get(GpuSharedBlock::kDifferingPixelCount), static_cast<uint64_t>(totalBefore));
}

TEST_F(Picture, AtMostThreeFramesAreInFlight) {
    GetGpuTestContext().Set(GpuSharedBlock::kRenderMode, 0);
    FramesInFlight& frames = GetFramesInFlight();
    ASSERT_NE(frames.fence, nullptr);
    frames.peak = 0;
    const uint64_t before = frames.submitted;
    for (int i = 0; i < 7; ++i) {
        AnimateFurMesh(*g_furMesh, 0.1 * i);
        RenderFrame();
        EXPECT_LE(frames.submitted - frames.fence->CompletedValue(), kMaxFramesInFlight - 1) << i;
    }
    EXPECT_EQ(frames.submitted, before + 7);
    EXPECT_LE(frames.peak, kMaxFramesInFlight);
    EXPECT_GE(frames.peak, 1u) << "the renderer works behind the submissions";
}

}  // namespace
