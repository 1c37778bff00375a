// The OpenGL back end's own side of the graphics layer: BC1 decoding against
// the device, the fur programs' levels and their uniform blocks, and the
// software renderer's adapter identifier.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#define GL_GLEXT_PROTOTYPES
#include <GL/glcorearb.h>

#include "DdsTexture.h"
#include "GpuLayerFixture.h"
#include "GpuTestSupport.h"
#include "Quads.h"
#include "SceneGlobals.h"
#include "ShaderSet.h"

namespace {

using namespace vrax;
using namespace gpu3dtest;

// Where the device cannot take BC1 the loader decodes it itself: that
// picture must be the one the device would have sampled.
TEST(Bc1, OurDecodingMatchesTheDevice) {
    ASSERT_TRUE(gpu3dtest::EnsureScene());
    if (!g_device->SupportsFormat(gfx::Format::BC1_UNORM)) GTEST_SKIP() << "the device takes no BC1";
    int32_t size = 0;
    auto file = LoadRcData(kRcBackgroundTexture, &size);
    ASSERT_TRUE(file);
    DdsImage image;
    ASSERT_TRUE(ParseDds(file->bytes.data(), file->bytes.size(), image));
    const auto& level = image.levels[0];
    GLuint texture = 0;
    glCreateTextures(GL_TEXTURE_2D, 1, &texture);
    glTextureStorage2D(texture, 1, 0x83F1 /* RGBA DXT1 */, 256, 256);
    glCompressedTextureSubImage2D(texture, 0, 0, 0, 256, 256, 0x83F1, static_cast<GLsizei>(level.bytes),
                                  file->bytes.data() + level.offset);
    std::vector<uint8_t> device(256 * 256 * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTextureImage(texture, 0, GL_RGBA, GL_UNSIGNED_BYTE, static_cast<GLsizei>(device.size()), device.data());
    glDeleteTextures(1, &texture);
    int worst = 0;
    for (int by = 0; by < 64; ++by)
        for (int bx = 0; bx < 64; ++bx) {
            uint8_t texels[64];
            DecodeBc1Block(file->bytes.data() + level.offset + (by * 64 + bx) * 8, texels);
            for (int i = 0; i < 16; ++i)
                for (int k = 0; k < 4; ++k) {
                    const int x = bx * 4 + i % 4, y = by * 4 + i / 4;
                    worst = std::max(worst, std::abs(int(texels[4 * i + k]) - int(device[(y * 256 + x) * 4 + k])));
                }
        }
    // Interpolated colours may round either way.
    EXPECT_LE(worst, 1);
}

const char* kFurInputsVs = R"(#version 450 core
layout(location = 0) in vec3 POSITION0;
out gl_PerVertex { vec4 gl_Position; };
layout(location = 0) out vec3 outNormal;
layout(location = 1) out vec2 outTexCoord;
layout(location = 2) out vec3 outLight;
void main() {
    gl_Position = vec4(POSITION0, 1.0);
    outNormal = vec3(0.3, 0.4, 0.5);
    outTexCoord = vec2(0.25, 0.75);
    outLight = vec3(0.6, 0.8, 1.0);  // along the normal
}
)";

// Each fur level over a one-texel layer at all eight slots: the blend steps,
// the second sample at the normal, the lighting and the alpha.
TEST_F(Layer, FurProgramsComputeTheirLevels) {
    gfx::VertexShader* furInputs = nullptr;
    ASSERT_TRUE(gfx::Succeeded(device->CreateVertexShader(kFurInputsVs, std::strlen(kFurInputsVs), &furInputs)));
    const uint8_t texel[4] = {128, 64, 200, 124};
    gfx::Texture2DDesc desc;
    desc.width = desc.height = 1;
    desc.format = gfx::Format::R8G8B8A8_UNORM;
    desc.bindFlags = gfx::kBindShaderResource;
    gfx::SubresourceData data{texel, 4, 0};
    gfx::Texture2D* texture = nullptr;
    gfx::ShaderResourceView* view = nullptr;
    ASSERT_TRUE(gfx::Succeeded(device->CreateTexture2D(desc, &data, &texture)));
    ASSERT_TRUE(gfx::Succeeded(device->CreateShaderResourceView(texture, &view)));
    for (uint32_t slot = 0; slot < 8; ++slot) context->PSSetShaderResource(slot, view);
    context->PSSetSampler(0, g_shaderSet->linearSampler);
    gfx::BufferDesc cb;
    cb.byteWidth = sizeof(PerFrameConstants);
    cb.usage = gfx::Usage::Dynamic;
    cb.bindFlags = gfx::kBindConstantBuffer;
    cb.cpuAccessFlags = gfx::kCpuAccessWrite;
    gfx::Buffer* perFrame = nullptr;
    ASSERT_TRUE(gfx::Succeeded(device->CreateBuffer(cb, nullptr, &perFrame)));
    PerFrameConstants constants{0.0044f, 1.0f, 0.002f, 0.0f, {0.5f, 0.5f, 0.5f, 1}, {0.5f, 0.5f, 0.5f, 1},
                                {1, 1, 1, 0}, {1, 1, 1, 0}};
    gfx::MappedSubresource m;
    ASSERT_TRUE(gfx::Succeeded(context->Map(perFrame, 0, gfx::MapType::WriteDiscard, &m)));
    std::memcpy(m.data, &constants, sizeof constants);
    context->Unmap(perFrame, 0);
    context->PSSetConstantBuffer(0, perFrame);
    context->VSSetShader(furInputs);
    SetTriangles({-1, 1, 0.5f, 1, 1, 0.5f, -1, -1, 0.5f});

    float t[4];
    for (int k = 0; k < 4; ++k) t[k] = texel[k] / 255.0f;
    const int alpha = static_cast<int>(std::lround(std::pow(0.8 - 0.5 * 0.0044, 1.4) * 255));
    EXPECT_EQ(alpha, 186);
    for (int level = 0; level < 8; ++level) {
        SCOPED_TRACE(level);
        float c[3] = {t[0], t[1], t[2]};
        for (int k = 0; k < level; ++k)
            for (int i = 0; i < 3; ++i) c[i] = t[3] * 2 * c[i] * c[i] + (1 - t[3]) * t[i];
        context->PSSetShader(g_shaderSet->furPixelShaders[level]);
        context->DrawIndexed(3, 0, 0);
        const auto picture = gpu3dtest::ReadTarget(targets->frameTarget);
        const auto got = Pixel(picture, 10, 10);
        for (int i = 0; i < 3; ++i) {
            // Ambient plus diffuse with the light along the normal: col.
            const int expected = static_cast<int>(std::lround(std::min(1.0f, c[i] * t[i]) * 255));
            EXPECT_NEAR(got[i], expected, 1) << i;
        }
        EXPECT_NEAR(got[3], alpha, 1);
    }
    for (uint32_t slot = 0; slot < 8; ++slot) context->PSSetShaderResource(slot, nullptr);
    perFrame->Release();
    view->Release();
    texture->Release();
    furInputs->Release();
}

// The programs' constant buffers sit at the offsets the engine writes.
TEST(Programs, ConstantBufferLayouts) {
    ASSERT_TRUE(gpu3dtest::EnsureScene());
    struct Field {
        const char* name;
        GLint offset;
    };
    struct Block {
        uint16_t id;
        GLenum stage;
        const char* block;
        GLint binding, size;
        std::vector<Field> fields;
    };
    const std::vector<Field> perFrame = {{"FurLength", 0}, {"Iter", 4},     {"Layer", 8},    {"Dummy", 12},
                                         {"l0ambc", 16},   {"l0difc", 32}, {"matambc", 48}, {"matdifc", 64}};
    std::vector<Block> blocks = {
        {kRcFurVertexShader, GL_VERTEX_SHADER, "cbPerObject", 0, 144,
         {{"g_mWorldViewProjection", 0}, {"g_mWorld", 64}, {"FurLength", 128}, {"Iter", 132}, {"Layer", 136},
          {"Dummy", 140}}},
        {kRcFurVertexShader, GL_VERTEX_SHADER, "cbConstant", 1, 16, {{"l0dir", 0}}},
    };
    for (uint16_t level = 0; level < 8; ++level)
        blocks.push_back({static_cast<uint16_t>(kRcFurPixelShader0 + level), GL_FRAGMENT_SHADER, "cbPerFrame", 16, 80,
                          perFrame});
    for (const Block& b : blocks) {
        SCOPED_TRACE(b.id);
        int32_t size = 0;
        auto text = LoadRcData(b.id, &size);
        ASSERT_TRUE(text);
        const std::string source(text->bytes.begin(), text->bytes.end());
        const char* src = source.c_str();
        const GLuint program = glCreateShaderProgramv(b.stage, 1, &src);
        GLint linked = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        ASSERT_TRUE(linked);
        const GLuint index = glGetProgramResourceIndex(program, GL_UNIFORM_BLOCK, b.block);
        ASSERT_NE(index, GL_INVALID_INDEX);
        const GLenum blockProps[] = {GL_BUFFER_BINDING, GL_BUFFER_DATA_SIZE};
        GLint values[2] = {};
        glGetProgramResourceiv(program, GL_UNIFORM_BLOCK, index, 2, blockProps, 2, nullptr, values);
        EXPECT_EQ(values[0], b.binding);
        EXPECT_GE(values[1], b.size);
        for (const Field& f : b.fields) {
            const GLuint u = glGetProgramResourceIndex(program, GL_UNIFORM, f.name);
            if (u == GL_INVALID_INDEX) continue;  // declared, not read: the compiler may drop it
            const GLenum props[] = {GL_OFFSET, GL_IS_ROW_MAJOR};
            GLint got[2] = {-1, -1};
            glGetProgramResourceiv(program, GL_UNIFORM, u, 2, props, 2, nullptr, got);
            EXPECT_EQ(got[0], f.offset) << f.name;
            EXPECT_EQ(got[1], 0) << f.name << ": column-major, as the transposed matrices expect";
        }
        glDeleteProgram(program);
    }
}

TEST(Adapters, TheSoftwareRendererIsAnAdapterWithoutPciLocation) {
    std::vector<gfx::AdapterDesc> adapters;
    ASSERT_TRUE(gfx::Succeeded(gfx::EnumerateAdapters(adapters)));
    ASSERT_FALSE(adapters.empty());
    for (const auto& a : adapters) {
        if (a.deviceId != 0) continue;  // a real device: its PCI location
        EXPECT_EQ(a.luidLow, 0xFFFFFFFFu);
        EXPECT_EQ(a.luidHigh, -1);
    }
}

}  // namespace
