// The graphics layer tests' fixture: a target, a position-only vertex
// program, a constant-colour and a sampling pixel program in the back end's
// own form (GPU3D_TEST_PROGRAMS: GLSL text or compiled containers).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "GpuTestSupport.h"
#include "SceneGlobals.h"
#include "ShaderSet.h"

namespace gpu3dtest {

using namespace vrax;

inline constexpr int kW = 1024, kH = 768;

inline std::vector<char> TestProgram(const std::string& name) {
    std::ifstream in(std::string(GPU3D_TEST_PROGRAMS) + "/" + name + GPU3D_TEST_PROGRAM_SUFFIX, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Layer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gpu3dtest::EnsureScene()) << "no device";
        device = g_device;
        context = g_context;
        targets = g_compareTargets;
        positionVs = TestProgram("PositionVertex");
        const std::vector<char> colourCode = TestProgram("ColourPixel"), sampleCode = TestProgram("SamplePixel");
        ASSERT_TRUE(gfx::Succeeded(device->CreateVertexShader(positionVs.data(), positionVs.size(), &vs)));
        ASSERT_TRUE(gfx::Succeeded(device->CreatePixelShader(colourCode.data(), colourCode.size(), &colourPs)));
        ASSERT_TRUE(gfx::Succeeded(device->CreatePixelShader(sampleCode.data(), sampleCode.size(), &samplePs)));
        const gfx::InputElementDesc elements[] = {{"POSITION", 0, gfx::Format::R32G32B32_FLOAT, 0, 0}};
        ASSERT_TRUE(gfx::Succeeded(device->CreateInputLayout(elements, 1, positionVs.data(), positionVs.size(), &layout)));
        gfx::BufferDesc cb;
        cb.byteWidth = 16;
        cb.usage = gfx::Usage::Dynamic;
        cb.bindFlags = gfx::kBindConstantBuffer;
        cb.cpuAccessFlags = gfx::kCpuAccessWrite;
        ASSERT_TRUE(gfx::Succeeded(device->CreateBuffer(cb, nullptr, &colour)));
        const uint32_t indices[6] = {0, 1, 2, 3, 4, 5};
        gfx::BufferDesc ibd;
        ibd.byteWidth = sizeof indices;
        ibd.bindFlags = gfx::kBindIndexBuffer;
        gfx::SubresourceData data{indices, 0, 0};
        ASSERT_TRUE(gfx::Succeeded(device->CreateBuffer(ibd, &data, &ib)));
        const float black[4] = {0, 0, 0, 1};
        context->ClearRenderTargetView(targets->frameTarget.rtv, black);
        context->OMSetRenderTargets(targets->frameTarget.rtv);
        context->OMSetBlendState(g_shaderSet->opaqueBlendState, nullptr, 0xFFFFFFFFu);
        context->IASetInputLayout(layout);
        context->VSSetShader(vs);
        context->PSSetShader(colourPs);
        context->IASetPrimitiveTopology(gfx::Topology::TriangleList);
    }
    void TearDown() override {
        for (uint32_t slot = 0; slot < 8; ++slot) context->PSSetShaderResource(slot, nullptr);
        for (auto* o : objects) o->Release();
        gfx::SafeRelease(vertices);
        gfx::SafeRelease(ib);
        gfx::SafeRelease(colour);
        gfx::SafeRelease(layout);
        gfx::SafeRelease(samplePs);
        gfx::SafeRelease(colourPs);
        gfx::SafeRelease(vs);
    }
    // Released by TearDown.
    template <class T>
    T* Keep(T* object) {
        objects.push_back(object);
        return object;
    }
    // A dynamic constant buffer holding `bytes`, released by TearDown.
    gfx::Buffer* ConstantBuffer(const void* bytes, uint32_t size) {
        gfx::BufferDesc cb;
        cb.byteWidth = size;
        cb.usage = gfx::Usage::Dynamic;
        cb.bindFlags = gfx::kBindConstantBuffer;
        cb.cpuAccessFlags = gfx::kCpuAccessWrite;
        gfx::Buffer* buffer = nullptr;
        EXPECT_TRUE(gfx::Succeeded(device->CreateBuffer(cb, nullptr, &buffer)));
        if (!buffer) return nullptr;
        gfx::MappedSubresource m;
        if (gfx::Succeeded(context->Map(buffer, 0, gfx::MapType::WriteDiscard, &m))) {
            std::memcpy(m.data, bytes, size);
            context->Unmap(buffer, 0);
        } else {
            ADD_FAILURE() << "the constant buffer did not map";
        }
        return Keep(buffer);
    }
    void SetColour(float r, float g, float b, float a) {
        gfx::MappedSubresource m;
        ASSERT_TRUE(gfx::Succeeded(context->Map(colour, 0, gfx::MapType::WriteDiscard, &m)));
        const float c[4] = {r, g, b, a};
        std::memcpy(m.data, c, sizeof c);
        context->Unmap(colour, 0);
        context->PSSetConstantBuffer(0, colour);
    }
    // Triangles from clip-space corners (x, y, z each).
    void SetTriangles(const std::vector<float>& xyz) {
        gfx::SafeRelease(vertices);
        gfx::BufferDesc vbd;
        vbd.byteWidth = static_cast<uint32_t>(xyz.size() * sizeof(float));
        vbd.bindFlags = gfx::kBindVertexBuffer;
        gfx::SubresourceData data{xyz.data(), 0, 0};
        ASSERT_TRUE(gfx::Succeeded(device->CreateBuffer(vbd, &data, &vertices)));
        context->IASetVertexBuffer(0, vertices, 12, 0);
        context->IASetIndexBuffer(ib, gfx::Format::R32_UINT, 0);
    }
    std::vector<uint8_t> Pixel(const std::vector<uint8_t>& picture, int x, int y) {
        const uint8_t* p = &picture[(size_t(y) * kW + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
    std::vector<char> positionVs;
    gfx::Device* device = nullptr;
    gfx::DeviceContext* context = nullptr;
    CompareTargets* targets = nullptr;
    gfx::VertexShader* vs = nullptr;
    gfx::PixelShader* colourPs = nullptr;
    gfx::PixelShader* samplePs = nullptr;
    gfx::InputLayout* layout = nullptr;
    gfx::Buffer* colour = nullptr;
    gfx::Buffer* ib = nullptr;
    gfx::Buffer* vertices = nullptr;
    std::vector<gfx::Object*> objects;
};

inline const std::vector<uint8_t> kRed = {255, 0, 0, 255}, kGreen = {0, 255, 0, 255}, kBlack = {0, 0, 0, 255};

}  // namespace gpu3dtest
