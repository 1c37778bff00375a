// The OpenGL back end's own side of the graphics layer: BC1 decoding against
// the device, the fur programs' uniform blocks, and the software renderer's
// adapter identifier.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#define GL_GLEXT_PROTOTYPES
#include <GL/glcorearb.h>

#include "DdsTexture.h"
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
