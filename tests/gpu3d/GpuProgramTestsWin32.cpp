// The engine's compiled programs, as the executable carries them, on
// Direct3D 11 against values computed here. The quad and background
// programs are shown exact by the compare square picture test, the compare
// program by the compare pass test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "DeviceSetup.h"
#include "GpuTestSupport.h"
#include "SceneGlobals.h"
#include "ShaderSet.h"

namespace {

using namespace vrax;

constexpr int kW = 1024;

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Vertices as the engine's input layout takes them.
struct Vertex {
    float position[3];
    float normal[3];
    float texCoord[2];
};

class Programs : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gpu3dtest::EnsureScene()) << "no Direct3D 11 device";
        device = g_device;
        context = g_context;
        targets = g_compareTargets;
        const uint16_t indices[3] = {0, 1, 2};
        gfx::BufferDesc ibd;
        ibd.byteWidth = sizeof indices;
        ibd.usage = gfx::Usage::Immutable;
        ibd.bindFlags = gfx::kBindIndexBuffer;
        gfx::SubresourceData data{indices, 0, 0};
        ASSERT_TRUE(gfx::Succeeded(device->CreateBuffer(ibd, &data, &ib)));
        const float black[4] = {0, 0, 0, 1};
        context->ClearRenderTargetView(targets->frameTarget.rtv, black);
        context->OMSetRenderTargets(targets->frameTarget.rtv);
        context->OMSetBlendState(g_shaderSet->opaqueBlendState, nullptr, 0xFFFFFFFFu);
        context->IASetPrimitiveTopology(gfx::Topology::TriangleList);
        context->IASetIndexBuffer(ib, gfx::Format::R16_UINT, 0);
    }
    void TearDown() override {
        for (uint32_t slot = 0; slot < 8; ++slot) context->PSSetShaderResource(slot, nullptr);
        gfx::SafeRelease(vertices);
        gfx::SafeRelease(ib);
        for (auto* b : buffers) b->Release();
        for (auto* o : objects) o->Release();
    }
    template <class T>
    T* Keep(T* object) {
        objects.push_back(object);
        return object;
    }
    gfx::VertexShader* TestVertexShader(const char* name, gfx::InputLayout** layout) {
        const std::vector<uint8_t> code = ReadFile(std::string(GPU3D_TEST_PROGRAMS) + "/" + name + ".dxbc");
        EXPECT_FALSE(code.empty()) << name;
        gfx::VertexShader* vs = nullptr;
        EXPECT_TRUE(gfx::Succeeded(device->CreateVertexShader(code.data(), code.size(), &vs)));
        const gfx::InputElementDesc position[] = {{"POSITION", 0, gfx::Format::R32G32B32_FLOAT, 0, 0}};
        EXPECT_TRUE(gfx::Succeeded(device->CreateInputLayout(position, 1, code.data(), code.size(), layout)));
        Keep(*layout);
        return vs ? Keep(vs) : nullptr;
    }
    gfx::PixelShader* TestPixelShader(const char* name) {
        const std::vector<uint8_t> code = ReadFile(std::string(GPU3D_TEST_PROGRAMS) + "/" + name + ".dxbc");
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
    }
    gfx::Buffer* ConstantBuffer(const void* bytes, uint32_t size) {
        gfx::BufferDesc cb;
        cb.byteWidth = size;
        cb.usage = gfx::Usage::Dynamic;
        cb.bindFlags = gfx::kBindConstantBuffer;
        cb.cpuAccessFlags = gfx::kCpuAccessWrite;
        gfx::Buffer* buffer = nullptr;
        EXPECT_TRUE(gfx::Succeeded(device->CreateBuffer(cb, nullptr, &buffer)));
        gfx::MappedSubresource m;
        EXPECT_TRUE(gfx::Succeeded(context->Map(buffer, 0, gfx::MapType::WriteDiscard, &m)));
        std::memcpy(m.data, bytes, size);
        context->Unmap(buffer, 0);
        buffers.push_back(buffer);
        return buffer;
    }
    std::vector<uint8_t> Draw() {
        context->DrawIndexed(3, 0, 0);
        return gpu3dtest::ReadTarget(targets->frameTarget);
    }
    static std::vector<int> Pixel(const std::vector<uint8_t>& picture, int x, int y) {
        const uint8_t* p = &picture[(size_t(y) * kW + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }

    gfx::Device* device = nullptr;
    gfx::DeviceContext* context = nullptr;
    CompareTargets* targets = nullptr;
    gfx::Buffer* ib = nullptr;
    gfx::Buffer* vertices = nullptr;
    std::vector<gfx::Buffer*> buffers;
    std::vector<gfx::Object*> objects;
};

// Covers the whole target; clockwise on the screen.
constexpr Vertex kScreen[3] = {{{-1, 3, 0.5f}, {0, 0, 1}, {0, 0}},
                               {{3, -1, 0.5f}, {0, 0, 1}, {0, 0}},
                               {{-1, -1, 0.5f}, {0, 0, 1}, {0, 0}}};

TEST_F(Programs, FurLevelsBlendSampleAndLight) {
    gfx::InputLayout* layout = nullptr;
    gfx::VertexShader* inputs = TestVertexShader("FurInputsVertex", &layout);
    ASSERT_TRUE(inputs);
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
    context->IASetInputLayout(layout);
    context->VSSetShader(inputs);
    SetTriangle(kScreen);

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
        const std::vector<uint8_t> picture = Draw();
        for (const auto& [x, y] : {std::pair{10, 10}, std::pair{512, 384}, std::pair{1000, 760}}) {
            const std::vector<int> got = Pixel(picture, x, y);
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(got[i], std::lround(std::min(1.0f, c[i] * t[i]) * 255), 1) << i << " at " << x << "," << y;
            EXPECT_NEAR(got[3], alpha, 1);
        }
    }
}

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
            const std::vector<int> inside = Pixel(picture, c.edgeColumn - 1, y);
            EXPECT_EQ(inside, (std::vector<int>{255, 64, 191, 153})) << "row " << y;
            EXPECT_EQ(Pixel(picture, c.edgeColumn, y), (std::vector<int>{0, 0, 0, 255})) << "row " << y;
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
        EXPECT_EQ(Pixel(picture, x, y), (std::vector<int>{0, 0, 0, 204}));
}

}  // namespace
