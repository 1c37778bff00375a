// The engine's compiled programs, as the executable carries them, on
// Direct3D 11 against values computed here. The fur pixel programs are shown
// by the fur level test on every back end, the quad and background programs
// exact by the compare square picture test, the compare program by the
// compare pass test.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "GpuLayerFixture.h"

namespace {

using namespace vrax;

// Vertices as the engine's input layout takes them.
struct Vertex {
    float position[3];
    float normal[3];
    float texCoord[2];
};

class Programs : public gpu3dtest::Layer {
protected:
    gfx::PixelShader* TestPixelShader(const char* name) {
        const std::vector<char> code = gpu3dtest::TestProgram(name);
        EXPECT_FALSE(code.empty()) << name;
        gfx::PixelShader* ps = nullptr;
        EXPECT_TRUE(gfx::Succeeded(device->CreatePixelShader(code.data(), code.size(), &ps)));
        return ps ? Keep(ps) : nullptr;
    }
    void SetTriangle(const Vertex (&v)[3]) {
        gfx::SafeRelease(vertices);
        gfx::BufferDesc vbd;
        vbd.byteWidth = sizeof v;
        vbd.usage = gfx::Usage::Immutable;
        vbd.bindFlags = gfx::kBindVertexBuffer;
        gfx::SubresourceData data{v, 0, 0};
        ASSERT_TRUE(gfx::Succeeded(device->CreateBuffer(vbd, &data, &vertices)));
        context->IASetVertexBuffer(0, vertices, sizeof(Vertex), 0);
        context->IASetIndexBuffer(ib, gfx::Format::R32_UINT, 0);
    }
    std::vector<uint8_t> Draw() {
        context->DrawIndexed(3, 0, 0);
        return gpu3dtest::ReadTarget(targets->frameTarget);
    }
};

// Covers the whole target; clockwise on the screen.
constexpr Vertex kScreen[3] = {{{-1, 3, 0.5f}, {0, 0, 1}, {0, 0}},
                               {{3, -1, 0.5f}, {0, 0, 1}, {0, 0}},
                               {{-1, -1, 0.5f}, {0, 0, 1}, {0, 0}}};

TEST_F(Programs, FurVertexPushesAlongTheNormalAndHandsOnItsInputs) {
    gfx::PixelShader* outputs = TestPixelShader("FurOutputsPixel");
    ASSERT_TRUE(outputs && g_shaderSet->furVertexShader && g_shaderSet->furInputLayout);
    // Row-vector matrix: x halved; written transposed as the engine does.
    const float transposed[16] = {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    context->VSSetShader(g_shaderSet->furVertexShader);
    context->PSSetShader(outputs);
    context->IASetInputLayout(g_shaderSet->furInputLayout);
    // A vertical edge at x = -0.5 before the push, the rest off to the left.
    const Vertex edge[3] = {{{-0.5f, 3, 0.6f}, {1, 0, 0}, {0.25f, 0.75f}},
                            {{-0.5f, -3, 0.6f}, {1, 0, 0}, {0.25f, 0.75f}},
                            {{-20, 0, 0.6f}, {1, 0, 0}, {0.25f, 0.75f}}};
    SetTriangle(edge);
    struct Case {
        float furLength;
        int edgeColumn;  // first column left uncovered
    };
    for (const Case c : {Case{0.0f, 384}, Case{0.5f, 512}, Case{1.5f, 768}}) {
        SCOPED_TRACE(c.furLength);
        PerObjectConstants perObject{};
        std::memcpy(perObject.worldViewProjection, transposed, sizeof transposed);
        perObject.furLength = c.furLength;
        context->VSSetConstantBuffer(0, ConstantBuffer(&perObject, sizeof perObject));
        const float black[4] = {0, 0, 0, 1};
        context->ClearRenderTargetView(targets->frameTarget.rtv, black);
        const std::vector<uint8_t> picture = Draw();
        for (int y : {0, 384, 767}) {
            const std::vector<uint8_t> inside = Pixel(picture, c.edgeColumn - 1, y);
            EXPECT_EQ(inside, (std::vector<uint8_t>{255, 64, 191, 153})) << "row " << y;
            EXPECT_EQ(Pixel(picture, c.edgeColumn, y), (std::vector<uint8_t>{0, 0, 0, 255})) << "row " << y;
        }
    }
}

TEST_F(Programs, ConstantProgramDrawsEightTenthsAlphaBlack) {
    ASSERT_TRUE(g_shaderSet->constantPixelShader);
    const float grey[4] = {0.5f, 0.5f, 0.5f, 1};
    context->ClearRenderTargetView(targets->frameTarget.rtv, grey);
    context->VSSetShader(g_shaderSet->quadVertexShader);
    context->PSSetShader(g_shaderSet->constantPixelShader);
    context->IASetInputLayout(g_shaderSet->quadInputLayout);
    SetTriangle(kScreen);
    const std::vector<uint8_t> picture = Draw();
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{700, 300}, std::pair{1023, 767}})
        EXPECT_EQ(Pixel(picture, x, y), (std::vector<uint8_t>{0, 0, 0, 204}));
}

}  // namespace
