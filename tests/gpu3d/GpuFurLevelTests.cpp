// The engine's eight fur pixel programs, on every back end, against values
// computed here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "GpuLayerFixture.h"

namespace {

using namespace gpu3dtest;

// Each level over a one-texel layer at all eight slots: the blend steps, the
// second sample at the normal, the lighting and the alpha.
TEST_F(Layer, FurProgramsComputeTheirLevels) {
    const std::vector<char> code = TestProgram("FurInputsVertex");
    gfx::VertexShader* furInputs = nullptr;
    ASSERT_TRUE(gfx::Succeeded(device->CreateVertexShader(code.data(), code.size(), &furInputs)));
    Keep(furInputs);
    const gfx::InputElementDesc position[] = {{"POSITION", 0, gfx::Format::R32G32B32_FLOAT, 0, 0}};
    gfx::InputLayout* furLayout = nullptr;
    ASSERT_TRUE(gfx::Succeeded(device->CreateInputLayout(position, 1, code.data(), code.size(), &furLayout)));
    Keep(furLayout);
    const uint8_t texel[4] = {128, 64, 200, 124};
    gfx::Texture2DDesc desc;
    desc.width = desc.height = 1;
    desc.format = gfx::Format::R8G8B8A8_UNORM;
    desc.bindFlags = gfx::kBindShaderResource;
    gfx::SubresourceData data{texel, 4, 0};
    gfx::Texture2D* texture = nullptr;
    gfx::ShaderResourceView* view = nullptr;
    ASSERT_TRUE(gfx::Succeeded(device->CreateTexture2D(desc, &data, &texture)));
    Keep(texture);
    ASSERT_TRUE(gfx::Succeeded(device->CreateShaderResourceView(texture, &view)));
    Keep(view);
    for (uint32_t slot = 0; slot < 8; ++slot) context->PSSetShaderResource(slot, view);
    context->PSSetSampler(0, g_shaderSet->linearSampler);
    // Ambient and diffuse halves of white: with the light along the normal
    // the lit colour is the blended colour times the sample at the normal.
    const PerFrameConstants constants{0.0044f, 1.0f, 0.002f, 0.0f, {0.5f, 0.5f, 0.5f, 1}, {0.5f, 0.5f, 0.5f, 1},
                                      {1, 1, 1, 0}, {1, 1, 1, 0}};
    context->PSSetConstantBuffer(0, ConstantBuffer(&constants, sizeof constants));
    context->IASetInputLayout(furLayout);
    context->VSSetShader(furInputs);
    // Covers the whole target; clockwise on the screen.
    SetTriangles({-1, 3, 0.5f, 3, -1, 0.5f, -1, -1, 0.5f});

    float t[4];
    for (int k = 0; k < 4; ++k) t[k] = texel[k] / 255.0f;
    const int alpha = static_cast<int>(std::lround(std::pow(0.8 - 0.5 * 0.0044, 1.4) * 255));
    EXPECT_EQ(alpha, 186);
    for (int level = 0; level < kFurShaderLevels; ++level) {
        SCOPED_TRACE(level);
        float c[3] = {t[0], t[1], t[2]};
        for (int k = 0; k < level; ++k)
            for (int i = 0; i < 3; ++i) c[i] = t[3] * 2 * c[i] * c[i] + (1 - t[3]) * t[i];
        ASSERT_TRUE(g_shaderSet->furPixelShaders[level]);
        context->PSSetShader(g_shaderSet->furPixelShaders[level]);
        context->DrawIndexed(3, 0, 0);
        const std::vector<uint8_t> picture = gpu3dtest::ReadTarget(targets->frameTarget);
        for (const auto& [x, y] : {std::pair{10, 10}, std::pair{512, 384}, std::pair{1000, 760}}) {
            const std::vector<uint8_t> got = Pixel(picture, x, y);
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(got[i], std::lround(std::min(1.0f, c[i] * t[i]) * 255), 1) << i << " at " << x << "," << y;
            EXPECT_NEAR(got[3], alpha, 1);
        }
    }
}

}  // namespace
