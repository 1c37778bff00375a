// The graphics layer's Direct3D conventions, on every back end: upper-left
// origin, clip-space depth 0 to 1, clockwise front faces, unbound textures
// reading transparent black, write-discard constant buffers between draws,
// refusals and the fence.
#include <gtest/gtest.h>

#include "GpuLayerFixture.h"

namespace {

using namespace gpu3dtest;

TEST_F(Layer, ClipYUpIsTheTopRowAndClockwiseTrianglesAreFronts) {
    // Top-left quarter, clockwise on screen; below it the same corners
    // counter-clockwise, which the rasterizer culls.
    SetTriangles({-1, 1, 0.5f, 0, 1, 0.5f, -1, 0, 0.5f, -1, 0, 0.5f, -1, -1, 0.5f, 0, 0, 0.5f});
    SetColour(1, 0, 0, 1);
    context->DrawIndexed(6, 0, 0);
    const auto picture = gpu3dtest::ReadTarget(targets->frameTarget);
    EXPECT_EQ(Pixel(picture, 5, 5), kRed);
    EXPECT_EQ(Pixel(picture, 5, 370), kRed);
    EXPECT_EQ(Pixel(picture, 500, 5), kRed);
    EXPECT_EQ(Pixel(picture, 300, 300), kBlack) << "beyond the diagonal";
    EXPECT_EQ(Pixel(picture, 5, 700), kBlack) << "counter-clockwise: culled";
    EXPECT_EQ(Pixel(picture, 1000, 5), kBlack);
}

TEST_F(Layer, DepthOutsideZeroToOneIsClipped) {
    // Left half at depth -0.25 (behind the near plane), right half at 0.75.
    SetTriangles({-1, 1, -0.25f, 0, 1, -0.25f, -1, -1, -0.25f, 0.1f, 1, 0.75f, 1, 1, 0.75f, 0.1f, -1, 0.75f});
    SetColour(0, 1, 0, 1);
    context->DrawIndexed(6, 0, 0);
    const auto picture = gpu3dtest::ReadTarget(targets->frameTarget);
    EXPECT_EQ(Pixel(picture, 100, 100), kBlack);
    EXPECT_EQ(Pixel(picture, 700, 100), kGreen);
}

TEST_F(Layer, WriteDiscardKeepsWhatEarlierDrawsRead) {
    // One buffer rewritten between two draws that are still queued.
    SetTriangles({-1, 1, 0.5f, 0, 1, 0.5f, -1, 0, 0.5f, 0, 1, 0.5f, 1, 1, 0.5f, 0, 0, 0.5f});
    SetColour(1, 0, 0, 1);
    context->DrawIndexed(3, 0, 0);
    SetColour(0, 1, 0, 1);
    context->DrawIndexed(3, 3, 0);
    const auto picture = gpu3dtest::ReadTarget(targets->frameTarget);
    EXPECT_EQ(Pixel(picture, 5, 5), kRed);
    EXPECT_EQ(Pixel(picture, 520, 5), kGreen);
}

TEST_F(Layer, UnboundTexturesAndConstantBuffersReadZeros) {
    SetTriangles({-1, 1, 0.5f, 1, 1, 0.5f, -1, -1, 0.5f});
    context->PSSetShader(samplePs);
    context->PSSetShaderResource(0, nullptr);
    context->DrawIndexed(3, 0, 0);
    auto picture = gpu3dtest::ReadTarget(targets->frameTarget);
    EXPECT_EQ(Pixel(picture, 5, 5), (std::vector<uint8_t>{0, 0, 0, 0}));
    const float black[4] = {0, 0, 0, 1};
    context->ClearRenderTargetView(targets->frameTarget.rtv, black);
    context->PSSetShader(colourPs);
    context->PSSetConstantBuffer(0, nullptr);
    context->DrawIndexed(3, 0, 0);
    picture = gpu3dtest::ReadTarget(targets->frameTarget);
    EXPECT_EQ(Pixel(picture, 5, 5), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST_F(Layer, RefusesWhatItCannotHonour) {
    gfx::VertexShader* broken = nullptr;
    EXPECT_FALSE(gfx::Succeeded(device->CreateVertexShader("not a program", 13, &broken)));
    EXPECT_EQ(broken, nullptr);
    // A layout that lacks an input of the program.
    const gfx::InputElementDesc normalOnly[] = {{"NORMAL", 0, gfx::Format::R32G32B32_FLOAT, 0, 0}};
    gfx::InputLayout* l = nullptr;
    EXPECT_FALSE(gfx::Succeeded(device->CreateInputLayout(normalOnly, 1, positionVs.data(), positionVs.size(), &l)));
    gfx::Texture2DDesc desc;
    desc.width = 16;
    desc.height = 16;
    desc.format = gfx::Format::R8G8B8A8_UNORM;
    desc.usage = gfx::Usage::Staging;
    desc.bindFlags = gfx::kBindShaderResource;
    gfx::Texture2D* t = nullptr;
    EXPECT_FALSE(gfx::Succeeded(device->CreateTexture2D(desc, nullptr, &t))) << "a staging texture has no binding";
    gfx::MappedSubresource m;
    EXPECT_FALSE(gfx::Succeeded(context->Map(targets->frameTarget.texture, 0, gfx::MapType::Read, &m)));
}

TEST_F(Layer, FenceValuesAreReachedOnlyOnceTheWorkBeforeThemIsDone) {
    gfx::Fence* fence = nullptr;
    ASSERT_TRUE(gfx::Succeeded(device->CreateFence(0, &fence)));
    EXPECT_EQ(fence->CompletedValue(), 0u);
    SetTriangles({-1, 1, 0.5f, 1, 1, 0.5f, -1, -1, 0.5f, 1, 1, 0.5f, 1, -1, 0.5f, -1, -1, 0.5f});
    SetColour(0, 1, 0, 1);
    for (uint64_t value = 1; value <= 4; ++value) {
        for (int i = 0; i < 200; ++i) context->DrawIndexed(6, 0, 0);
        ASSERT_TRUE(gfx::Succeeded(context->Signal(fence, value)));
    }
    context->Flush();
    EXPECT_LE(fence->CompletedValue(), 4u);
    EXPECT_EQ(context->Signal(fence, 4), gfx::kInvalidArg) << "values must grow";
    EXPECT_EQ(fence->WaitForValue(2), gfx::kOk);
    EXPECT_GE(fence->CompletedValue(), 2u);
    EXPECT_EQ(fence->WaitForValue(4), gfx::kOk);
    EXPECT_EQ(fence->CompletedValue(), 4u);
    EXPECT_EQ(fence->WaitForValue(5), gfx::kInvalidArg) << "never signalled: no wait";
    EXPECT_EQ(Pixel(gpu3dtest::ReadTarget(targets->frameTarget), 512, 384), kGreen);
    fence->Release();
}

}  // namespace
